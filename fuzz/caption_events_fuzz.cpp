// JSON caption events as the video site might send them, or not.
#include "captions/timed_text.h"
#include "fuzz_target.h"

namespace tallowen::fuzz {

void run_one(std::string_view data) {
    const auto segments = parse_caption_events_json(repair_utf8(data));
    if (segments) {
        check_segment_texts(*segments);
    } else {
        FUZZ_CHECK(segments.error().key() == "err.transcript.unparsable");
        FUZZ_CHECK(segments.error().args().contains("error"));
    }
    (void)parse_caption_events_json(data);
}

}  // namespace tallowen::fuzz
