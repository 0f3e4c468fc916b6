// Timed-text XML as the video site might send it, or not.
#include "captions/timed_text.h"
#include "fuzz_target.h"

namespace tallowen::fuzz {

void run_one(std::string_view data) {
    const std::string body = repair_utf8(data);
    check_segment_texts(parse_timedtext_xml(body));
    // Raw bytes too: the parser must not trust its input to be UTF-8.
    check_segment_texts(parse_timedtext_xml(data));
}

}  // namespace tallowen::fuzz
