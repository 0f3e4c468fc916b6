#pragma once
// Text rules that every caption parser shares: byte order marks at the start
// of a body, and when a "<" opens a tag. Captions write a literal "<" bare
// ("2 < 3") about as often as they escape it, so "<" is markup only where a
// tag can follow it.

#include <string_view>

namespace tallowen {

// Any number of leading U+FEFF removed.
[[nodiscard]] std::string_view skip_byte_order_marks(std::string_view text);

enum class TagStart {
    none,        // the "<" is text
    tag,         // a letter or "/" follows: <i>, </i>, <c.yellow>, <v Roger>
    time_stamp,  // a karaoke time stamp such as <00:00:02.100>, marking timed words
};

// What the "<" just before `after` opens.
[[nodiscard]] TagStart tag_start(std::string_view after);

}  // namespace tallowen
