#pragma once
// Files built into the program: the language catalogs and, later, the page.

#include <span>
#include <string_view>

namespace tallowen {

struct EmbeddedFile {
    std::string_view path;   // relative to its source folder, e.g. "en.json"
    std::string_view bytes;
};

}  // namespace tallowen

// The language catalogs, one entry per file of src/i18n in byte order of name.
std::span<const tallowen::EmbeddedFile> embedded_catalogs();
// The page, every file of ui/ by its path under that folder.
std::span<const tallowen::EmbeddedFile> embedded_page();
