// JSON caption events as the video site might send them, or not. The
// streaming reader must answer every body as the reader that builds the
// whole value tree first does: the same segments, or the same error.
#include "captions/caption_events_reference.h"
#include "captions/timed_text.h"
#include "fuzz_target.h"

namespace tallowen::fuzz {

void run_one(std::string_view data) {
    const std::string repaired = repair_utf8(data);
    for (const std::string_view body : {std::string_view(repaired), data}) {
        const auto segments = parse_caption_events_json(body);
        FUZZ_CHECK(segments == reference::parse_caption_events_json(body));
        if (segments) {
            check_segment_texts(*segments);
        } else {
            FUZZ_CHECK(segments.error().key() == "err.transcript.unparsable");
            FUZZ_CHECK(segments.error().args().contains("error"));
        }
    }
}

}  // namespace tallowen::fuzz
