// A dropped caption file or pasted text: the first line is the file name,
// the rest its bytes, read as an opened file is (UTF-8 or UTF-16).
#include "captions/caption_file.h"
#include "core/file_text.h"
#include "fuzz_target.h"

namespace tallowen::fuzz {

void run_one(std::string_view data) {
    const auto newline = data.find('\n');
    const std::string name = repair_utf8(data.substr(0, newline));
    const std::string text =
        decode_file_text(newline == std::string_view::npos ? std::string_view() : data.substr(newline + 1));

    const auto file = parse_caption_file(name, text);
    if (!file) {
        FUZZ_CHECK(file.error().key() == "err.capfile.empty");
        return;
    }
    const Transcript& transcript = file->transcript;
    FUZZ_CHECK(!transcript.segments.empty());
    check_segment_texts(transcript.segments);
    FUZZ_CHECK(transcript.length_seconds == transcript.segments.back().start_ms / 1000);
    if (!file->timed)
        for (const auto& segment : transcript.segments) FUZZ_CHECK(segment.start_ms == 0);
    FUZZ_CHECK(transcript.video_id.empty() && transcript.chapters.empty() && transcript.language == "?");
    // The title stands on lines of the note: it must be one line itself.
    FUZZ_CHECK(fold_to_one_line(transcript.title) == transcript.title);
}

}  // namespace tallowen::fuzz
