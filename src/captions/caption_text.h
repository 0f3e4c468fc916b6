#pragma once
// Text rules that every caption parser shares: byte order marks at the start
// of a body, and when a "<" opens a tag. Captions write a literal "<" bare
// ("2 < 3") about as often as they escape it, so "<" is markup only where a
// tag can follow it.

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/transcript.h"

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

// The first `a` or `b` at or after `pos`, as text.find_first_of({a, b}, pos)
// gives it, sought eight bytes at a time: a line end ("\r" or "\n") or the
// next markup ("<" or "{") is found in one pass rather than one per byte.
[[nodiscard]] std::size_t find_either(std::string_view text, std::size_t pos, char a, char b);

// Room in `segments` for one segment per occurrence of `mark` in `text`, for
// a parser that gives at most one segment per mark: a long track's segments
// are then written once, into one block, instead of being moved to a larger
// block each time they outgrow it. The search looks first for the byte of
// `mark` at `rare`, best one that the rest of the text seldom holds.
void reserve_per_mark(std::vector<Segment>& segments, std::string_view text, std::string_view mark,
                      std::size_t rare = 0);
// Gives back what reserve_per_mark set aside when few of the marks gave a
// segment (a body full of marks and short of cues).
void release_spare_room(std::vector<Segment>& segments);

}  // namespace tallowen
