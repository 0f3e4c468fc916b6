/*
 * LiteralLocator keeps the caption word strings and answers locate in two stages. It first returns
 * the first exact run of the phrase. For phrases of four or more words it then scans every window
 * of width max(4, m-2) to m+2 at every start. A window qualifies if it holds at least 60% of the
 * phrase's distinct words and scores 2·LCS/(m+w). The best score wins if it reaches 0.85, with
 * ties going to the narrower, then earlier, window.
 */
#pragma once
// The phrase rule written out as plainly as it reads, with no index and no
// pruning: the reference the fast locator is compared with, in the tests
// and in the linking benchmark.

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "notes/phrase_index.h"

namespace tallowen::testing {

class LiteralLocator final : public PhraseLocator {
public:
    explicit LiteralLocator(std::span<const CaptionWord> words) {
        for (const CaptionWord& word : words) captions_.push_back(word.word);
    }

    std::optional<WordSpan> locate(std::span<const std::string> phrase) const override {
        const std::size_t m = phrase.size();
        const std::size_t n = captions_.size();
        if (m > n) return std::nullopt;
        for (std::size_t i = 0; i + m <= n; ++i) {
            bool equal = true;
            for (std::size_t j = 0; j < m && equal; ++j) equal = captions_[i + j] == phrase[j];
            if (equal) return WordSpan{i, m};
        }
        // Phrases of one to three words need an exact match.
        if (m < 4) return std::nullopt;

        const std::set<std::string> distinct(phrase.begin(), phrase.end());
        double best = 0;
        std::optional<WordSpan> best_span;
        for (std::size_t w = std::max<std::size_t>(4, m - 2); w <= m + 2; ++w) {
            if (w > n) break;
            for (std::size_t i = 0; i + w <= n; ++i) {
                std::size_t count = 0;
                for (const std::string& word : distinct)
                    if (std::find(captions_.begin() + i, captions_.begin() + i + w, word) != captions_.begin() + i + w)
                        ++count;
                // With five distinct phrase words, three present suffice: 3 ≥ 0.6·5.
                if (static_cast<double>(count) < 0.6 * static_cast<double>(distinct.size())) continue;
                // Example: m 6, w 5, LCS 5 gives 10/11 ≈ 0.91, accepted; m 6, w 6, LCS 4 gives
                // 8/12 ≈ 0.67, refused.
                const double score = 2.0 * static_cast<double>(lcs(phrase, i, w)) / static_cast<double>(m + w);
                // Only a strictly higher score replaces, and widths ascend, so earlier and
                // narrower windows keep ties.
                if (score > best) {
                    best = score;
                    best_span = WordSpan{i, w};
                }
            }
        }
        if (best_span && best >= 0.85) return best_span;
        return std::nullopt;
    }

private:
    // Two-row dynamic program: after each phrase word, previous[j] holds the LCS of the phrase so
    // far with the window's first j words; current[0] stays 0.
    std::size_t lcs(std::span<const std::string> phrase, std::size_t start, std::size_t w) const {
        std::vector<std::size_t> previous(w + 1, 0), current(w + 1, 0);
        for (const std::string& word : phrase) {
            for (std::size_t j = 0; j < w; ++j)
                current[j + 1] = word == captions_[start + j] ? previous[j] + 1 : std::max(previous[j + 1], current[j]);
            std::swap(previous, current);
        }
        return previous[w];
    }

    std::vector<std::string> captions_;
};

}  // namespace tallowen::testing
