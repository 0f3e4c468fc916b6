#pragma once
// The two forms in which the video site delivers a caption track: timed-text
// XML (<p t="ms"> or <text start="s"> elements) and JSON events ({"events":
// [{"tStartMs":…, "segs":[{"utf8":…}]}]}). Both only parse: deciding what an
// empty body or an empty result means is the fetch's business. Both skip a
// leading byte order mark and give each line with its white space folded.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "captions/transcript.h"
#include "core/keyed_text.h"

namespace tallowen {

// One caption line as every source gives it: white space folded to single
// blanks and trimmed, valid UTF-8.
[[nodiscard]] std::string clean_caption_line(std::string_view text);

// Never fails; a malformed body only gives fewer segments. The <p> elements
// win when any of them has text; otherwise the <text> elements are read.
// Markup is dropped, entities and numeric references are decoded, and
// markup that was escaped is dropped too; a "<" that opens no whole tag
// ("2 < 3", "x&lt;y") is text.
[[nodiscard]] std::vector<Segment> parse_timedtext_xml(std::string_view body);

// Fails with err.transcript.unparsable {error} when the body is not one JSON
// value; any other shape of value gives no segments. An event's text is the
// "utf8" strings of its pieces joined with nothing between them. Reads the
// events as they come, in time linear in the body.
[[nodiscard]] std::expected<std::vector<Segment>, KeyedText> parse_caption_events_json(std::string_view body);

}  // namespace tallowen
