// A watch page and a description: whatever chapters come out must be valid.
#include "captions/chapters.h"
#include "fuzz_target.h"

namespace tallowen::fuzz {
namespace {

// An empty list passes. Otherwise there are at least min_count chapters, the first at 0, with
// folded non-empty titles and starts at least min_gap_ms apart.
void check_valid(const std::vector<Chapter>& chapters, std::size_t min_count, std::uint64_t min_gap_ms) {
    if (chapters.empty()) return;
    FUZZ_CHECK(chapters.size() >= min_count);
    FUZZ_CHECK(chapters.front().start_ms == 0);
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        FUZZ_CHECK(!chapters[i].title.empty());
        FUZZ_CHECK(fold_whitespace(chapters[i].title) == chapters[i].title);
        if (i > 0) {
            // Checked first, so the difference below is taken only when it is not negative.
            FUZZ_CHECK(chapters[i].start_ms >= chapters[i - 1].start_ms);
            FUZZ_CHECK(chapters[i].start_ms - chapters[i - 1].start_ms >= min_gap_ms);
        }
    }
}

}  // namespace

void run_one(std::string_view data) {
    const std::string text = repair_utf8(data);
    // Chapters from a description alone need at least three, at least 10 s apart.
    check_valid(chapters_from_description(text), 3, 10'000);
    // The same text becomes the description of a player response, where two chapters and a gap of
    // 1 ms, that is strictly increasing starts, suffice.
    const Json player = {{"videoDetails", {{"shortDescription", text}}}};
    check_valid(find_chapters(text, player), 2, 1);
    if (const auto object = cut_json_object(text, "ytInitialData = ")) {
        // Whatever object is cut after the marker starts and ends with a brace.
        FUZZ_CHECK(object->front() == '{' && object->back() == '}');
    }
}

}  // namespace tallowen::fuzz
