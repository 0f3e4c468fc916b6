#include "notes/phrase_index.h"

#include <algorithm>

#include "core/text.h"
#include "notes/word_sequence.h"

namespace tallowen {
namespace {

// Length of the longest common subsequence, two rows of counters.
std::size_t common_subsequence(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                               std::vector<std::size_t>& previous, std::vector<std::size_t>& current) {
    previous.assign(b.size() + 1, 0);
    current.assign(b.size() + 1, 0);
    for (std::uint32_t x : a) {
        for (std::size_t j = 0; j < b.size(); ++j)
            current[j + 1] = x == b[j] ? previous[j] + 1 : std::max(previous[j + 1], current[j]);
        std::swap(previous, current);
    }
    return previous[b.size()];
}

double score(std::size_t common, std::size_t m, std::size_t w) {
    return 2.0 * static_cast<double>(common) / static_cast<double>(m + w);
}

}  // namespace

std::vector<CaptionWord> caption_words(const std::vector<Segment>& segments) {
    std::vector<CaptionWord> words;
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

    // The phrase's distinct words, how often each occurs in it, and where
    // each occurs in the captions, merged in caption order.
    std::vector<Id> distinct(phrase);
    std::ranges::sort(distinct);
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const auto index_of = [&](Id id) {
        return static_cast<std::size_t>(std::ranges::lower_bound(distinct, id) - distinct.begin());
    };
    std::vector<std::size_t> in_phrase(distinct.size(), 0);
    for (Id id : phrase) ++in_phrase[index_of(id)];
    struct Occurrence {
        std::size_t pos;
        std::size_t word;  // index into distinct
    };
    std::vector<Occurrence> occurrences;
    for (std::size_t d = 0; d < distinct.size(); ++d)
        if (distinct[d] < positions_.size())
            for (std::size_t p : positions_[distinct[d]]) occurrences.push_back({p, d});
    std::ranges::sort(occurrences, {}, &Occurrence::pos);

    // The fewest distinct words a window must hold: the share test itself,
    // counted up, so that it rounds exactly as the double comparison does.
    std::size_t needed = 0;
    while (static_cast<double>(needed) < NEAR_SHARE_OF_WORDS * static_cast<double>(distinct.size())) ++needed;

    double best = 0;
    std::optional<WordSpan> best_span;
    std::vector<std::size_t> in_window(distinct.size());
    std::vector<std::size_t> row_a, row_b;
    const std::size_t w_min = std::max<std::size_t>(4, m - 2);
    for (std::size_t w = w_min; w <= m + 2 && w <= n; ++w) {
        // No window of this length can beat the best so far, or pass at all.
        const double ceiling = score(std::min(m, w), m, w);
        if (ceiling < NEAR_MIN_SCORE || ceiling <= best) continue;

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
            if (held >= needed) {
                const double reachable = score(bound, m, w);
                if (reachable >= NEAR_MIN_SCORE && reachable > best) {
                    const std::span<const Id> window(sequence_.data() + i, w);
                    const double s = score(common_subsequence(phrase, window, row_a, row_b), m, w);
                    if (s > best) {
                        best = s;
                        best_span = WordSpan{i, w};
                    }
                }
            }
            ++i;
        }
    }
    if (!best_span || best < NEAR_MIN_SCORE) return std::nullopt;
    return best_span;
}

}  // namespace tallowen
