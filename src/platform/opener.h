#pragma once
// The system opener: web, mail and phone links in the user's default
// applications, files in theirs, and a file shown in its folder. Links that
// come from the page are limited to mailto, tel, http and https, so the page
// can never start a program or open a local file through a link.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tallowen {

// mailto:, tel:, http: or https: (any letter case), and a well-formed URI.
[[nodiscard]] bool opener_allows(std::string_view uri);

// Opens a link that opener_allows(); the error is the system's message, or
// a refusal for any other link.
[[nodiscard]] std::expected<void, std::string> open_link(std::string_view uri);

// The same from the main thread: the launch runs in the background and a
// failure is written to standard error.
void open_link_in_background(std::string_view uri);

// Opens a file with its default application; the error is the system's message.
[[nodiscard]] std::expected<void, std::string> open_file(const std::filesystem::path& path);

// Shows the file selected in the file manager (FileManager1 over D-Bus), or,
// where no file manager offers that, opens the folder that holds it.
[[nodiscard]] std::expected<void, std::string> reveal_file(const std::filesystem::path& path);

}  // namespace tallowen
