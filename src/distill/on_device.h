#pragma once
// Distilling with a language model built into the operating system instead
// of an HTTP provider. Such a model reads only about 1100 words at a time and
// may decline content, so the note is made section by section: points for
// each section, a declined section kept as quoted captions, then one more
// call for a title and summary of all points. Linux has no such model: its
// model answers every call with a failure, and the catalogue never offers it.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/job_error.h"
#include "core/transcript.h"

namespace tallowen {

// What one run of the on-device model gives.
struct AppleOutcome {
    enum class Kind : std::uint8_t {
        text,      // `detail` holds the model's answer
        declined,  // the model refused the content
        too_long,  // the input exceeds what the model reads at once
        language,  // the model does not write the requested language
        failed,    // `detail` says why
    };
    Kind kind;
    std::string detail;

    bool operator==(const AppleOutcome&) const = default;
};

// "text", "declined", "too_long", "language", "failed": the debug output's words.
[[nodiscard]] std::string_view outcome_name(AppleOutcome::Kind kind);

// The model built into the operating system.
class OnDeviceModel {
public:
    virtual ~OnDeviceModel() = default;
    // One run on `instructions` and the material `prompt`; blocks.
    [[nodiscard]] virtual AppleOutcome apple_model_call(std::string_view instructions, std::string_view prompt) = 0;
};

// This platform's model: there is none, so every call fails at once.
class NoOnDeviceModel final : public OnDeviceModel {
public:
    static constexpr std::string_view DETAIL = "macOS only";
    [[nodiscard]] AppleOutcome apple_model_call(std::string_view, std::string_view) override {
        return {AppleOutcome::Kind::failed, std::string(DETAIL)};
    }
};

// What the on-device path borrows from the distill prompt and reply clean-up.
struct OnDeviceWords {
    // The English name of a language code.
    std::function<std::string(std::string_view code)> language_name;
    // The reply with a model's descriptions of itself removed.
    std::function<std::string(std::string_view reply)> scrub_reply;
};

inline constexpr std::size_t APPLE_SECTION_WORDS = 1100;

// The instructions of a section call and of the title-and-summary call, for
// the language phrase of apple_language_phrase.
[[nodiscard]] std::string apple_section_prompt(std::string_view language_phrase);
[[nodiscard]] std::string apple_merge_prompt(std::string_view language_phrase);

// No points (nothing), a points text (bullet lines, possibly empty), or an error.
using SectionResult = std::expected<std::optional<std::string>, JobError>;

// The note in language `code` (empty or "?": the transcript's own) made from
// the title and segments of a transcript, or the error that ended the run.
[[nodiscard]] std::expected<std::string, JobError> apple_distill(OnDeviceModel& model, const OnDeviceWords& words,
                                                                 std::string_view code, std::string_view title,
                                                                 std::span<const Segment> segments);
// One section, halving it while the model finds it too long.
[[nodiscard]] SectionResult apple_section_notes(OnDeviceModel& model, const OnDeviceWords& words,
                                                std::string_view title, std::string_view code,
                                                std::span<const Segment> segments);

// Runs of segments of at least `limit` words, the last one possibly shorter.
[[nodiscard]] std::vector<std::span<const Segment>> split_sections(std::span<const Segment> segments,
                                                                   std::size_t limit);
// "[4:05] text\n" for each segment.
[[nodiscard]] std::string section_lines(std::span<const Segment> segments);
[[nodiscard]] std::string apple_language_phrase(std::string_view code,
                                                const std::function<std::string(std::string_view)>& language_name);
// The point lines of a model's answer, each as format_point writes it.
[[nodiscard]] std::string split_points(std::string_view answer);
[[nodiscard]] std::string clean_quote(std::string_view text);
[[nodiscard]] std::string_view trim_point_quotes(std::string_view text);
[[nodiscard]] std::string format_point(std::string_view point, const std::optional<std::string>& quote);
// Drops an unfinished last sentence, when an earlier one is finished.
[[nodiscard]] std::string_view cut_to_last_sentence(std::string_view text);

}  // namespace tallowen
