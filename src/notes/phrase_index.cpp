#include "notes/phrase_index.h"

#include <algorithm>
#include <limits>

#include "core/text.h"
#include "notes/word_sequence.h"

namespace tallowen {
namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// The longest common subsequence of a phrase with every window of a stretch
// of the captions at once. The phrase is combed against the stretch as
// seaweeds (Tiskin's semi-local comparison): one seaweed enters at the left
// of each phrase row and one at the top of each stretch column; at a cell
// whose two words are equal, or whose two seaweeds have crossed before,
// they turn away from each other, elsewhere they cross. Then the common
// subsequence of the phrase and the window [i, i + w) is w less the number
// of seaweeds that enter the window's top and leave through its bottom.
// Combing costs the phrase's length times the stretch's, however alike the
// windows are, where a dynamic programme per window would cost that for
// every window.
class SeaweedComb {
    // One cell, without a branch to mispredict: the seaweeds swap places
    // when they turn.
    static void cell(std::uint32_t& across, std::uint32_t& down, bool equal) {
        const std::uint32_t turn = 0u - static_cast<std::uint32_t>(equal | (across > down));
        const std::uint32_t swap = (across ^ down) & turn;
        across ^= swap;
        down ^= swap;
    }

    // One row, entering as seaweed `across`, over the columns [from, to).
    static void comb_row(std::uint32_t across, std::uint32_t word, std::span<const std::uint32_t> stretch,
                         std::span<std::uint32_t> down, std::size_t from, std::size_t to) {
        for (std::size_t c = from; c < to; ++c) cell(across, down[c], stretch[c] == word);
    }

    // Four rows side by side, each a column behind the one above it: their
    // cells do not wait on each other, so the processor works on four at
    // once. Row k starts alone over its first 3 - k columns and finishes
    // alone over its last k.
    static void comb_four_rows(std::span<const std::uint32_t> words, std::uint32_t first,
                               std::span<const std::uint32_t> stretch, std::span<std::uint32_t> down) {
        const std::size_t length = stretch.size();
        if (length < 4) {
            for (std::uint32_t k = 0; k < 4; ++k) comb_row(first - k, words[k], stretch, down, 0, length);
            return;
        }
        std::uint32_t a0 = first, a1 = first - 1, a2 = first - 2, a3 = first - 3;
        const std::uint32_t w0 = words[0], w1 = words[1], w2 = words[2], w3 = words[3];
        for (std::size_t c = 0; c < 3; ++c) cell(a0, down[c], stretch[c] == w0);
        for (std::size_t c = 0; c < 2; ++c) cell(a1, down[c], stretch[c] == w1);
        cell(a2, down[0], stretch[0] == w2);
        for (std::size_t c = 3; c < length; ++c) {
            cell(a0, down[c], stretch[c] == w0);
            cell(a1, down[c - 1], stretch[c - 1] == w1);
            cell(a2, down[c - 2], stretch[c - 2] == w2);
            cell(a3, down[c - 3], stretch[c - 3] == w3);
        }
        comb_row(a1, w1, stretch, down, length - 1, length);
        comb_row(a2, w2, stretch, down, length - 2, length);
        comb_row(a3, w3, stretch, down, length - 3, length);
    }

public:
    SeaweedComb(std::span<const std::uint32_t> phrase, std::span<const std::uint32_t> stretch)
        : end_of_start_(stretch.size(), NONE), start_of_end_(stretch.size(), NONE) {
        const auto m = static_cast<std::uint32_t>(phrase.size());
        // Seaweeds are numbered along the left edge from the bottom, then
        // along the top edge: two of them have crossed once the one coming
        // from the left bears the greater number.
        std::vector<std::uint32_t> down(stretch.size());
        for (std::size_t c = 0; c < down.size(); ++c) down[c] = m + static_cast<std::uint32_t>(c);
        std::uint32_t r = 0;
        for (; r + 4 <= m; r += 4) comb_four_rows(phrase.subspan(r, 4), m - 1 - r, stretch, down);
        for (; r < m; ++r) comb_row(m - 1 - r, phrase[r], stretch, down, 0, stretch.size());
        for (std::size_t c = 0; c < down.size(); ++c) {
            if (down[c] < m) continue;  // came in from the left
            const std::uint32_t start = down[c] - m;
            end_of_start_[start] = static_cast<std::uint32_t>(c);
            start_of_end_[c] = start;
        }
    }

    // Calls each(i, common subsequence) for every window [i, i + w) of the
    // stretch, i ascending; the count of seaweeds passing straight through
    // slides along with the window.
    template <class Each>
    void windows(std::size_t w, Each&& each) const {
        const std::size_t length = end_of_start_.size();
        if (w > length) return;
        std::size_t through = 0;
        for (std::size_t s = 0; s < w; ++s) through += end_of_start_[s] < w;
        for (std::size_t i = 0;; ++i) {
            each(i, w - through);
            if (i + w == length) break;
            through -= end_of_start_[i] < i + w;
            through += start_of_end_[i + w] != NONE && start_of_end_[i + w] > i;
        }
    }

private:
    std::vector<std::uint32_t> end_of_start_;  // per top column: where its seaweed leaves the bottom, or NONE
    std::vector<std::uint32_t> start_of_end_;  // per bottom column: where its seaweed entered the top, or NONE
};

double score(std::size_t common, std::size_t m, std::size_t w) {
    return 2.0 * static_cast<double>(common) / static_cast<double>(m + w);
}

}  // namespace

std::vector<CaptionWord> caption_words(const std::vector<Segment>& segments) {
    // Counted first: growing the list a word at a time would move every
    // word several times over, and a long video has a hundred thousand.
    std::size_t count = 0;
    for (const Segment& segment : segments) {
        WordReader reader(segment.text);
        while (reader.next()) ++count;
    }
    std::vector<CaptionWord> words;
    words.reserve(count);
    for (const Segment& segment : segments) {
        std::string_view text = segment.text;
        std::size_t pos = 0;
        while (pos < text.size()) {
            // One white-space separated piece.
            std::size_t start = pos;
            while (start < text.size()) {
                std::size_t next = start;
                auto c = next_code_point(text, next);
                if (!c || !is_white_space(*c)) break;
                start = next;
            }
            std::size_t end = start;
            while (end < text.size()) {
                std::size_t next = end;
                auto c = next_code_point(text, next);
                if (c && is_white_space(*c)) break;
                end = next;
            }
            pos = end;
            if (start == end) continue;
            const std::string_view piece = text.substr(start, end - start);
            bool first = true;
            WordReader reader(piece);
            while (auto word = reader.next()) {
                words.push_back({first ? std::string(piece) : std::string(), std::string(*word), segment.start_ms});
                first = false;
            }
        }
    }
    return words;
}

PhraseIndex::PhraseIndex(std::span<const CaptionWord> words) {
    sequence_.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        auto [it, added] = ids_.try_emplace(words[i].word, static_cast<Id>(ids_.size()));
        if (added) positions_.emplace_back();
        sequence_.push_back(it->second);
        positions_[it->second].push_back(i);
    }
}

std::vector<PhraseIndex::Id> PhraseIndex::phrase_ids(std::span<const std::string> phrase) const {
    // Words the captions lack get ids of their own past the captions' ones:
    // distinct from each other, equal to no caption word.
    std::unordered_map<std::string_view, Id> unknown;
    std::vector<Id> ids;
    ids.reserve(phrase.size());
    for (const std::string& word : phrase) {
        if (auto known = ids_.find(word); known != ids_.end()) {
            ids.push_back(known->second);
            continue;
        }
        auto [it, added] = unknown.try_emplace(word, static_cast<Id>(ids_.size() + unknown.size()));
        ids.push_back(it->second);
    }
    return ids;
}

std::optional<WordSpan> PhraseIndex::locate(std::span<const std::string> phrase) const {
    const std::size_t m = phrase.size();
    if (m == 0 || m > sequence_.size()) return std::nullopt;
    const auto ids = phrase_ids(phrase);
    if (auto start = exact(ids)) return WordSpan{*start, m};
    if (m < 4) return std::nullopt;
    return near(ids);
}

std::optional<std::size_t> PhraseIndex::exact(const std::vector<Id>& phrase) const {
    const std::size_t m = phrase.size();
    const std::size_t n = sequence_.size();
    // Anchor on the phrase's rarest word: every occurrence of the phrase
    // holds it at the same offset, and its positions come in order.
    std::size_t anchor = 0;
    std::size_t fewest = n + 1;
    for (std::size_t j = 0; j < m; ++j) {
        if (phrase[j] >= positions_.size()) return std::nullopt;
        if (positions_[phrase[j]].size() < fewest) {
            fewest = positions_[phrase[j]].size();
            anchor = j;
        }
    }
    const auto matches_at = [&](std::size_t i) {
        return std::equal(phrase.begin(), phrase.end(), sequence_.begin() + static_cast<std::ptrdiff_t>(i));
    };
    if (fewest * m <= 4 * n) {
        for (std::size_t p : positions_[phrase[anchor]]) {
            if (p < anchor) continue;
            const std::size_t i = p - anchor;
            if (i + m > n) break;
            if (matches_at(i)) return i;
        }
        return std::nullopt;
    }
    // Only common words: Knuth-Morris-Pratt keeps it linear.
    std::vector<std::size_t> border(m + 1, 0);
    for (std::size_t j = 1, k = 0; j < m; ++j) {
        while (k > 0 && phrase[j] != phrase[k]) k = border[k];
        if (phrase[j] == phrase[k]) ++k;
        border[j + 1] = k;
    }
    for (std::size_t i = 0, k = 0; i < n; ++i) {
        while (k > 0 && sequence_[i] != phrase[k]) k = border[k];
        if (sequence_[i] == phrase[k]) ++k;
        if (k == m) return i + 1 - m;
    }
    return std::nullopt;
}

std::optional<WordSpan> PhraseIndex::near(const std::vector<Id>& phrase) const {
    const std::size_t m = phrase.size();
    const std::size_t n = sequence_.size();
    const std::size_t w_min = std::max<std::size_t>(4, m - 2);
    const std::size_t w_max = std::min(m + 2, n);
    if (w_min > w_max) return std::nullopt;

    // The phrase's distinct words, how often each occurs in it, and where
    // each occurs in the captions, merged in caption order.
    std::vector<Id> distinct(phrase);
    std::ranges::sort(distinct);
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const auto index_of = [&](Id id) {
        return static_cast<std::uint32_t>(std::ranges::lower_bound(distinct, id) - distinct.begin());
    };
    std::vector<std::size_t> in_phrase(distinct.size(), 0);
    for (Id id : phrase) ++in_phrase[index_of(id)];
    struct Occurrence {
        std::uint32_t pos;
        std::uint32_t word;  // index into distinct
    };
    std::size_t total = 0;
    for (Id id : distinct)
        if (id < positions_.size()) total += positions_[id].size();
    std::vector<Occurrence> occurrences;
    occurrences.reserve(total);
    for (std::uint32_t d = 0; d < distinct.size(); ++d)
        if (distinct[d] < positions_.size())
            for (std::size_t p : positions_[distinct[d]]) occurrences.push_back({static_cast<std::uint32_t>(p), d});
    std::ranges::sort(occurrences, {}, &Occurrence::pos);

    // The fewest distinct words a window must hold: the share test itself,
    // counted up, so that it rounds exactly as the double comparison does.
    std::size_t needed = 0;
    while (static_cast<double>(needed) < NEAR_SHARE_OF_WORDS * static_cast<double>(distinct.size())) ++needed;

    // The windows worth scoring, by length and then start: those holding
    // enough of the phrase's distinct words, and whose bound on the common
    // subsequence could still pass.
    std::vector<std::uint32_t> candidates;                 // their starts
    std::vector<std::size_t> of_length(w_max - w_min + 2);  // where each length's starts begin
    std::vector<std::size_t> in_window(distinct.size());
    for (std::size_t w = w_min; w <= w_max; ++w) {
        of_length[w - w_min] = candidates.size();
        // No window of this length can pass at all.
        if (score(std::min(m, w), m, w) < NEAR_MIN_SCORE) continue;

        std::ranges::fill(in_window, 0);
        std::size_t held = 0;   // distinct phrase words in the window
        std::size_t bound = 0;  // sum of min(in phrase, in window): never below the common subsequence
        const auto add = [&](std::size_t d) {
            if (in_window[d]++ == 0) ++held;
            if (in_window[d] <= in_phrase[d]) ++bound;
        };
        const auto remove = [&](std::size_t d) {
            if (in_window[d] <= in_phrase[d]) --bound;
            if (--in_window[d] == 0) --held;
        };

        std::size_t i = 0, lo = 0, hi = 0;
        while (i + w <= n) {
            while (lo < hi && occurrences[lo].pos < i) remove(occurrences[lo++].word);
            if (lo == hi) {
                // Nothing of the phrase in sight: move on to the first window
                // that holds the next occurrence.
                if (hi == occurrences.size()) break;
                const std::size_t next = occurrences[hi].pos;
                i = std::max(i, next + 1 >= w ? next + 1 - w : 0);
                if (i + w > n) break;
            }
            while (hi < occurrences.size() && occurrences[hi].pos < i + w) add(occurrences[hi++].word);
            if (held >= needed && score(bound, m, w) >= NEAR_MIN_SCORE)
                candidates.push_back(static_cast<std::uint32_t>(i));
            ++i;
        }
    }
    of_length.back() = candidates.size();
    if (candidates.empty()) return std::nullopt;

    // The first best window of each length. Each stretch of captions that
    // candidates cover is combed once; stretches come in caption order, so
    // each length's candidates are met in their own order.
    struct Best {
        double score = 0;
        std::size_t start = 0;
    };
    std::vector<Best> best_of_length(w_max - w_min + 1);
    std::vector<std::size_t> unscored(of_length.begin(), of_length.end() - 1);
    const auto comb_stretch = [&](std::size_t first, std::size_t end) {
        const SeaweedComb comb(phrase, std::span<const Id>(sequence_).subspan(first, end - first));
        for (std::size_t w = w_min; w <= w_max; ++w) {
            std::size_t& k = unscored[w - w_min];
            const std::size_t last = of_length[w - w_min + 1];
            if (k == last || candidates[k] + w > end) continue;
            Best& best = best_of_length[w - w_min];
            comb.windows(w, [&](std::size_t i, std::size_t common) {
                if (k == last || candidates[k] != first + i) return;
                ++k;
                if (const double s = score(common, m, w); s > best.score) best = {s, first + i};
            });
        }
    };
    // The stretches are the candidate windows run together where they
    // overlap or touch, found by merging the lengths' lists of starts.
    std::vector<std::size_t> merged(of_length.begin(), of_length.end() - 1);
    std::size_t first = 0, end = 0;
    while (true) {
        std::size_t earliest = merged.size();  // the length whose next window starts first
        for (std::size_t l = 0; l < merged.size(); ++l)
            if (merged[l] < of_length[l + 1] &&
                (earliest == merged.size() || candidates[merged[l]] < candidates[merged[earliest]]))
                earliest = l;
        if (earliest == merged.size()) break;
        const std::size_t start = candidates[merged[earliest]++];
        const std::size_t stop = start + w_min + earliest;
        if (end > 0 && start <= end) {
            end = std::max(end, stop);
            continue;
        }
        if (end > 0) comb_stretch(first, end);
        first = start;
        end = stop;
    }
    comb_stretch(first, end);

    // Shorter windows first: a longer one must score strictly better.
    Best best;
    std::optional<WordSpan> best_span;
    for (std::size_t w = w_min; w <= w_max; ++w) {
        if (best_of_length[w - w_min].score > best.score) {
            best = best_of_length[w - w_min];
            best_span = WordSpan{best.start, w};
        }
    }
    if (!best_span || best.score < NEAR_MIN_SCORE) return std::nullopt;
    return best_span;
}

}  // namespace tallowen
