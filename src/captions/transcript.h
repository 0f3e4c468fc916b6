#pragma once
// Reading a transcript from the JSON form the browser extension sends.

#include <expected>
#include <string>
#include <string_view>

#include "core/transcript.h"

namespace tallowen {

class JsonCursor;

// The JSON form the browser extension sends: an object with exactly these
// field names (unknown members skipped at every level, a repeated one
// refused, only `chapters` optional, no nulls, integers only), or an array of
// the values in field order. The error names the first fault and its line and
// column. Reads one value at the cursor and leaves the cursor after it.
[[nodiscard]] std::expected<Transcript, std::string> read_transcript(JsonCursor& in);
// The whole text must be that one value.
[[nodiscard]] std::expected<Transcript, std::string> read_transcript_json(std::string_view text);

}  // namespace tallowen
