// What the browser extension sends: a transcript in its JSON form.
#include "captions/transcript.h"
#include "captions/video_id.h"
#include "fuzz_target.h"

namespace tallowen::fuzz {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "... at line L column C"
bool ends_with_position(std::string_view message) {
    const auto line = message.rfind(" at line ");
    if (line == std::string_view::npos) return false;
    const std::string_view rest = message.substr(line + 9);
    const auto column = rest.find(" column ");
    return column != std::string_view::npos && all_digits(rest.substr(0, column)) &&
           all_digits(rest.substr(column + 8));
}

}  // namespace

void run_one(std::string_view data) {
    const auto transcript = read_transcript_json(data);
    if (!transcript) FUZZ_CHECK(ends_with_position(transcript.error()));
    // The same bytes as a pasted link.
    if (const auto id = parse_video_id(data)) FUZZ_CHECK(id->size() == 11);
}

}  // namespace tallowen::fuzz
