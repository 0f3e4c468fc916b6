#pragma once
// The small pieces every note is made of and every scan reads: file-name
// slugs, front-matter values and blocks, links to a moment of the video
// (labelled with core's time_label), and the note's date.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/transcript.h"

namespace tallowen {

// The line that marks a note as one of ours, and the one that marks a captions note.
inline constexpr std::string_view TOOL_LINE = "tool: Tallowen";
inline constexpr std::string_view CAPTIONS_LINE = "mode: captions";

// ASCII letters (lower-cased) and digits; a blank, "-" or "_" becomes one
// "-"; everything else is dropped. 1 to 60 characters, "untitled" when
// nothing is left.
[[nodiscard]] std::string note_slug(std::string_view title);

// A double-quoted front-matter value. Backslash, double quote, line breaks
// and other control characters are escaped, so that no title can end its
// line and add lines of its own; invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::string quote_value(std::string_view text);
// A front-matter value read back by quote_value's rule: a value in double
// quotes loses them and its escapes are undone; any other value is taken as
// written, less the double quotes at its ends (a note edited by hand).
[[nodiscard]] std::string unquote_value(std::string_view value);

// Text from outside (captions, a file, pasted text, a model's answer) as a
// note may hold it: C0 and C1 control characters and DEL are dropped, tab
// and the line breaks LF and CR kept. Answers whether anything was dropped.
bool drop_control_characters(std::string& text);
// One paragraph of a note: white space folded to single blanks, control
// characters dropped.
[[nodiscard]] std::string note_paragraph(std::string_view text);

// The front-matter block of a note: the text between an opening "---" line
// and the first "\n---" after it (may end in "\r" for CR LF notes).
[[nodiscard]] std::optional<std::string_view> front_matter(std::string_view note);
// The block's lines: split at "\n", one trailing "\r" dropped from each.
[[nodiscard]] std::vector<std::string_view> front_matter_lines(std::string_view block);

// The start of every watch link; a note's source and time links begin with it.
[[nodiscard]] const std::string& watch_prefix();
[[nodiscard]] std::string watch_link(std::string_view video_id);
// The watch link with "&t=<whole seconds>s".
[[nodiscard]] std::string time_link(std::string_view video_id, std::uint64_t ms);
// "[m:ss](time link)", the form every note uses for a moment.
[[nodiscard]] std::string markdown_time_link(std::string_view video_id, std::uint64_t ms);

// Today's local date, %Y-%m-%d.
[[nodiscard]] std::string note_date();

// A caption or note language as written unquoted in front matter: empty,
// "?", or up to 64 ASCII letters, digits, "-" and "_". Anything else from
// outside is written as "?".
[[nodiscard]] std::string safe_language_code(std::string_view code);

}  // namespace tallowen
