#pragma once
// Caption files the user drops or opens (.vtt, .srt, .txt) and transcripts
// pasted into the captions box, turned into a Transcript. Timed text (WebVTT
// or SubRip, by name or by content) gives one segment per cue (in roll-up
// captions, each spoken line once); anything else gives one segment per
// paragraph, all at 0 ms.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captions/transcript.h"
#include "core/keyed_text.h"

namespace tallowen {

struct CaptionFile {
    Transcript transcript;
    bool timed = false;      // the segments carry real times
    std::string plain_text;  // only from read_caption_file: plain text, not yet split
};

// Fails with err.capfile.empty {name} when no segment results.
[[nodiscard]] std::expected<CaptionFile, KeyedText> parse_caption_file(std::string_view name, std::string_view text);
// As parse_caption_file, except that plain text gets no segments: it stays
// whole in `plain_text`, line ends normalised, for the note to be written
// from it a paragraph at a time (PlainParagraphs). A file of millions of
// tiny paragraphs then costs no more memory than its own bytes.
[[nodiscard]] std::expected<CaptionFile, KeyedText> read_caption_file(std::string_view name, std::string_view text);

// "\r\n" and then every remaining "\r" become "\n".
[[nodiscard]] std::string normalise_line_ends(std::string_view text);
// By the name's extension, a WEBVTT header, or a first non-blank line that is
// a cue number followed by a line holding "-->". Line ends may be "\n",
// "\r\n" or "\r", as in timed_caption_segments.
[[nodiscard]] bool is_timed_caption(std::string_view name, std::string_view text);
[[nodiscard]] std::vector<Segment> timed_caption_segments(std::string_view text);
// The start of a time line ("00:01:02,500 --> …" gives 62500); nothing when it
// does not read or does not fit.
[[nodiscard]] std::optional<std::uint64_t> parse_cue_start(std::string_view text);
[[nodiscard]] std::optional<std::vector<std::uint64_t>> parse_clock_parts(std::string_view text);
// Tags and {overrides} dropped, &amp; &lt; &gt; &nbsp; decoded, white space
// folded. A "<" that no tag can follow ("2 < 3"), or that no ">" follows on
// the line ("x<y"), is text.
[[nodiscard]] std::string clean_cue_line(std::string_view line);
// Paragraphs separated by "\n\n", each folded, all at 0 ms.
[[nodiscard]] std::vector<Segment> plain_text_segments(std::string_view text);
// The texts of those segments one at a time, blank ones skipped.
class PlainParagraphs {
public:
    explicit PlainParagraphs(std::string_view text) : text_(text) {}
    [[nodiscard]] std::optional<std::string> next();

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool done_ = false;
};
// The file stem of `name` folded to one line, "\" and "/" both separating
// folders; the folded name itself when it has none.
[[nodiscard]] std::string caption_file_title(std::string_view name);

}  // namespace tallowen
