// What the browser extension posts to the bridge: a job's answer or a link,
// and the transcript it carries made safe as the bridge makes it.
#include "captions/bridge_records.h"
#include "fuzz_target.h"

namespace tallowen::fuzz {
namespace {

// One line of valid UTF-8, trimmed, within `max_bytes`.
void check_one_line(std::string_view text, std::size_t max_bytes) {
    // All four are promises of the cleaner: the bound is in bytes, and trim must change nothing,
    // so no leading or trailing space is left.
    FUZZ_CHECK(text.size() <= max_bytes);
    FUZZ_CHECK(is_valid_utf8(text));
    FUZZ_CHECK(!has_control_character(text));
    FUZZ_CHECK(trim(text) == text);
}

}  // namespace

// The same bytes are tried as a job result and as a sent link; either may parse, and neither has
// to.
void run_one(std::string_view data) {
    if (auto result = parse_job_result(data)) {
        if (result->error) check_one_line(clean_extension_error(*result->error), MAX_EXTENSION_ERROR_BYTES);
        if (result->transcript) {
            // Default limits: the cleaned output is checked against these values.
            const ExtensionTranscriptLimits limits;
            const Transcript cleaned = clean_extension_transcript(*result->transcript, limits).transcript;
            check_segment_texts(cleaned.segments);
            FUZZ_CHECK(cleaned.segments.size() <= limits.segments);
            for (const Segment& segment : cleaned.segments) FUZZ_CHECK(segment.text.size() <= limits.segment_bytes);
            check_one_line(cleaned.title, limits.title_bytes);
            check_one_line(cleaned.channel, limits.channel_bytes);
            check_one_line(cleaned.language, limits.language_bytes);
            // The cleaned language is never empty, even when the sent one was.
            FUZZ_CHECK(!cleaned.language.empty());
            if (!cleaned.chapters.empty()) {
                // Chapters are either absent or at least two, the first at 0 and each later start
                // strictly after the one before: starts 0, 5000, 5000 fail.
                FUZZ_CHECK(cleaned.chapters.size() >= 2 && cleaned.chapters.size() <= limits.chapters);
                FUZZ_CHECK(cleaned.chapters.front().start_ms == 0);
                for (std::size_t i = 0; i < cleaned.chapters.size(); ++i) {
                    check_one_line(cleaned.chapters[i].title, limits.chapter_title_bytes);
                    FUZZ_CHECK(!cleaned.chapters[i].title.empty());
                    if (i > 0) FUZZ_CHECK(cleaned.chapters[i].start_ms > cleaned.chapters[i - 1].start_ms);
                }
            }
        }
    }
    // A link's URL is checked only for valid UTF-8.
    if (auto link = parse_sent_link(data)) FUZZ_CHECK(is_valid_utf8(link->url));
}

}  // namespace tallowen::fuzz
