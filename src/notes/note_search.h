#pragma once
// Searching the filed notes: the passages that hold every word of a query,
// newest notes first, at most SEARCH_HIT_LIMIT of them, each with the
// moment of the video it links to. Search never fails; every problem only
// means fewer hits.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tallowen {

inline constexpr std::size_t SEARCH_HIT_LIMIT = 60;

struct SearchHit {
    std::string note;   // the note's file name
    std::string title;  // its front-matter title, or ""
    std::string text;   // the passage made readable
    std::string url;    // the video at the passage's moment, or ""

    bool operator==(const SearchHit&) const = default;
};

// {"note", "title", "text", "url"} in that order.
[[nodiscard]] OrderedJson to_json(const SearchHit& hit);
[[nodiscard]] OrderedJson to_json(const std::vector<SearchHit>& hits);

// The value of the first front-matter line that begins with `key` ("title:"),
// trimmed and read back by the writer's own quoting rule (unquote_value).
[[nodiscard]] std::string front_matter_value(std::string_view block, std::string_view key);

// The passages of a note's body: blocks of lines (leading white space
// removed) that an empty line or a heading ends and a "- " or "* " line
// begins, each trimmed.
[[nodiscard]] std::vector<std::string> note_passages(std::string_view body);

// The passages search reads in a note with this front-matter block: those
// of its body, less a captions note's own line under its title, which says
// what the note was filed from and is none of the captions.
[[nodiscard]] std::vector<std::string> searched_passages(std::string_view block, std::string_view body);

// A passage as the hit shows it: links reduced to their labels, list and
// quote marks dropped, lines joined by one blank.
[[nodiscard]] std::string hit_text(std::string_view passage);

// The first time link of the passage, else the note's source when it is a
// watch link, else "".
[[nodiscard]] std::string hit_address(std::string_view passage, std::string_view source);

// Searches the notes of this tool in the vault folder; a missing folder is
// an empty one, and is not created.
[[nodiscard]] std::vector<SearchHit> search_note_files(std::string_view vault, std::string_view query);

}  // namespace tallowen
