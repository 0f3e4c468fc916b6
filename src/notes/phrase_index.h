#pragma once
// Finding a quoted phrase in a video's captions: exactly where the words
// occur one by one, or else the window of nearly the same words that scores
// best. Caption words are interned and indexed once per note, so that each
// quote costs time in proportion to where its words occur, not to the
// square of the captions' length; and the near search at most the quote's
// length times the captions', however often the captions repeat its words.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "captions/transcript.h"

namespace tallowen {

// One word of the captions, in caption order.
struct CaptionWord {
    std::string token;  // the white-space separated piece as written, on its first word only
    std::string word;   // a normalised word of that piece
    std::uint64_t start_ms = 0;  // of the segment that holds it

    bool operator==(const CaptionWord&) const = default;
};

[[nodiscard]] std::vector<CaptionWord> caption_words(const std::vector<Segment>& segments);

// Where a phrase was found: `length` caption words from `start`.
struct WordSpan {
    std::size_t start = 0;
    std::size_t length = 0;

    bool operator==(const WordSpan&) const = default;
};

// The thresholds of the near search.
inline constexpr double NEAR_SHARE_OF_WORDS = 0.6;  // of the phrase's distinct words a window must hold
inline constexpr double NEAR_MIN_SCORE = 0.85;      // 2 × common subsequence / (phrase + window)

// The rule for finding a phrase of m >= 3 words in N caption words: the
// first exact occurrence; else, for m >= 4, among windows of max(4, m - 2) to
// m + 2 words holding at least 60 % of the phrase's distinct words, the
// first best-scoring one, if it scores at least 0.85.
class PhraseLocator {
public:
    virtual ~PhraseLocator() = default;
    [[nodiscard]] virtual std::optional<WordSpan> locate(std::span<const std::string> phrase) const = 0;
};

class PhraseIndex final : public PhraseLocator {
public:
    explicit PhraseIndex(std::span<const CaptionWord> words);
    [[nodiscard]] std::optional<WordSpan> locate(std::span<const std::string> phrase) const override;

private:
    using Id = std::uint32_t;
    [[nodiscard]] std::vector<Id> phrase_ids(std::span<const std::string> phrase) const;
    [[nodiscard]] std::optional<std::size_t> exact(const std::vector<Id>& phrase) const;
    [[nodiscard]] std::optional<WordSpan> near(const std::vector<Id>& phrase) const;

    std::unordered_map<std::string, Id> ids_;
    std::vector<Id> sequence_;                // the captions as ids
    std::vector<std::vector<std::size_t>> positions_;  // per id, ascending
};

}  // namespace tallowen
