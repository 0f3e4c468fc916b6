/*
 * Finds the passages, across this tool's notes in a vault, that contain every query word.
 * search_note_files lists the notes newest first and reads them on several threads. A note must
 * carry the tool line, and its whole body must hold every word before it is cut into passages,
 * each tested with holds_every_word. Matching passages become hits through hit_text and
 * hit_address, and per-note lists are merged in visiting order up to SEARCH_HIT_LIMIT.
 */
#include "notes/note_search.h"

#include <algorithm>

#include "core/parallel.h"
#include "core/text.h"
#include "notes/note_format.h"
#include "notes/vault_path.h"
#include "notes/vault_scan.h"
#include "notes/word_sequence.h"

namespace tallowen {
namespace {

// Notes read per hand-out, and at least per thread: few enough that a
// search stopped by the cut reads little past it.
constexpr std::size_t READ_CHUNK = 8;
constexpr std::size_t READ_PER_THREAD = 16;

// Calls `line` with each line of `text` split at "\n", a "\r" before the "\n" dropped.
template <class F>
void for_each_line(std::string_view text, F&& line) {
    // Empty text calls nothing, and a final newline adds no empty line, unlike front_matter_lines.
    // A "\r" on a last line with no "\n" after it is kept.
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        std::string_view each = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (end != std::string_view::npos && each.ends_with('\r')) each.remove_suffix(1);
        line(each);
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
}

// The text after the front matter's closing line, or all of it.
std::string_view note_body(std::string_view note) {
    // In a note that opens with ---, the first "\n---" is the closing line, since the opening line
    // has no newline before it. Only those four characters are skipped, so the rest of that line,
    // such as a "\r", starts the body.
    const auto close = note.find("\n---");
    return close == std::string_view::npos ? note : note.substr(close + 4);
}

// Whether the passage's words include every query word.
bool holds_every_word(std::string_view passage, const std::vector<std::string>& query) {
    // The inner loop does not stop at the first match, so a query word given twice is satisfied by
    // one occurrence. The early return skips the rest of a long passage.
    std::vector<bool> seen(query.size(), false);
    std::size_t missing = query.size();
    WordReader reader(passage);
    while (auto word = reader.next()) {
        for (std::size_t q = 0; q < query.size(); ++q) {
            if (!seen[q] && query[q] == *word) {
                seen[q] = true;
                if (--missing == 0) return true;
            }
        }
    }
    return missing == 0;
}

}  // namespace

OrderedJson to_json(const SearchHit& hit) {
    return OrderedJson{{"note", hit.note}, {"title", hit.title}, {"text", hit.text}, {"url", hit.url}};
}

OrderedJson to_json(const std::vector<SearchHit>& hits) {
    OrderedJson list = OrderedJson::array();
    for (const SearchHit& hit : hits) list.push_back(to_json(hit));
    return list;
}

// Matches a bare prefix of the untrimmed line, so an indented key is not found. The first matching
// line wins, even when its value is empty.
std::string front_matter_value(std::string_view block, std::string_view key) {
    for (std::string_view line : front_matter_lines(block)) {
        if (!line.starts_with(key)) continue;
        return unquote_value(trim(line.substr(key.size())));
    }
    return {};
}

// Example: the lines "- a", "- b", an empty line and "text" give three passages. Each line keeps
// its trailing blanks and gets a "\n"; only the whole passage is trimmed.
std::vector<std::string> note_passages(std::string_view body) {
    std::vector<std::string> passages;
    std::string current;
    const auto close = [&] {
        const std::string_view passage = trim(current);
        if (!passage.empty() && !passage.starts_with('#')) passages.emplace_back(passage);
        current.clear();
    };
    for_each_line(body, [&](std::string_view raw) {
        const std::string_view line = trim_start(raw);
        if (line.empty() || line.starts_with('#')) {
            close();
            return;
        }
        // A list item starts a passage of its own and ends the one before it.
        if (line.starts_with("- ") || line.starts_with("* ")) close();
        current += line;
        current += '\n';
    });
    close();
    return passages;
}

std::vector<std::string> searched_passages(std::string_view block, std::string_view body) {
    std::vector<std::string> passages = note_passages(body);
    if (passages.empty() || !has_trimmed_line(block, CAPTIONS_LINE)) return passages;
    const std::string_view first = passages.front();
    // Only a single line wrapped in asterisks counts, and only as the first passage of a captions
    // note.
    const bool own_line = first.size() >= 2 && first.starts_with('*') && first.ends_with('*') &&
                          first.find('\n') == std::string_view::npos;
    if (own_line) passages.erase(passages.begin());
    return passages;
}

std::string hit_text(std::string_view passage) {
    // Links become their labels.
    std::string plain;
    std::string_view rest = passage;
    while (true) {
        const std::size_t middle = rest.find("](");
        if (middle == std::string_view::npos) break;
        // The nearest "[" before "](" and the first ")" after it bound the link: see [1:05](url)
        // here gives see 1:05 here. If either is missing, the rest is left as written.
        const std::size_t open = rest.rfind('[', middle);
        const std::size_t close = rest.find(')', middle);
        if (open == std::string_view::npos || close == std::string_view::npos) break;
        plain.append(rest.substr(0, open));
        plain.append(rest.substr(open + 1, middle - open - 1));
        rest.remove_prefix(close + 1);
    }
    plain.append(rest);

    std::string joined;
    bool first = true;
    // Markers are stripped in this order, so "- > x" loses both, but "> - x" keeps "- x".
    for_each_line(plain, [&](std::string_view line) {
        while (line.starts_with("- ")) line.remove_prefix(2);
        while (line.starts_with("* ")) line.remove_prefix(2);
        while (line.starts_with("> ")) line.remove_prefix(2);
        if (!first) joined += ' ';
        joined += trim(line);
        first = false;
    });
    return joined;
}

std::string hit_address(std::string_view passage, std::string_view source) {
    const std::string marker = "](" + watch_prefix();
    if (const auto at = passage.find(marker); at != std::string_view::npos) {
        // Skips "](", so the address starts at the watch prefix and runs to the first ")".
        const std::size_t start = at + 2;
        if (const auto close = passage.find(')', start); close != std::string_view::npos)
            return std::string(passage.substr(start, close - start));
    }
    if (source.starts_with(watch_prefix())) return std::string(source);
    return {};
}

std::vector<SearchHit> search_note_files(std::string_view vault, std::string_view query) {
    std::vector<SearchHit> hits;
    const auto words = word_sequence(query);
    if (words.empty()) return hits;
    auto folder = check_vault_dir(vault);
    if (!folder) return hits;
    const VaultFolder open_folder(*folder);
    const std::vector<NoteEntry> entries = newest_first(open_folder.notes());
    std::vector<WordFinder> finders;
    for (const std::string& word : words) finders.emplace_back(word);

    // The notes are read on several threads, each note's hits kept apart and
    // taken in visiting order, so the answer and the cut are those of
    // reading one note after another.
    std::vector<std::vector<SearchHit>> found(entries.size());
    // Each call writes only found[i], its own note's slot.
    const auto search_note = [&](std::size_t i) {
        NoteReader reader(open_folder, entries[i], NoteReader::FirstRead::whole);
        auto block = reader.front_matter();
        // Notes lacking front matter or the tool line yield no hits.
        if (!block || !has_trimmed_line(*block, TOOL_LINE)) return;
        const auto bytes = reader.bytes();
        if (!bytes) return;
        // A passage's words are among its note's: a note without every
        // query word has no hit, and it needs neither the UTF-8 check nor
        // to be cut into passages.
        const std::string_view body = note_body(*bytes);
        if (!std::ranges::all_of(finders, [&](const WordFinder& finder) { return finder.in(body); })) return;
        if (!reader.whole()) return;
        block = reader.front_matter();
        const std::string title = front_matter_value(*block, "title:");
        const std::string source = front_matter_value(*block, "source:");
        const std::string note = repair_utf8(entries[i].name);
        for (const std::string& passage : searched_passages(*block, body)) {
            if (!holds_every_word(passage, words)) continue;
            found[i].push_back({note, title, hit_text(passage), hit_address(passage, source)});
            // No note gives more than the overall limit, since the merge would drop the rest
            // anyway.
            if (found[i].size() == SEARCH_HIT_LIMIT) return;
        }
    };
    visit_in_order(
        entries.size(), READ_CHUNK, READ_PER_THREAD, [&] { return search_note; },
        [&](std::size_t i) {
            for (SearchHit& hit : found[i]) {
                hits.push_back(std::move(hit));
                // Answers false once the limit is reached, which may fall in the middle of a
                // note's hits, and true to go on.
                if (hits.size() == SEARCH_HIT_LIMIT) return false;
            }
            // Frees the merged slot's memory instead of holding it until the search ends.
            std::vector<SearchHit>().swap(found[i]);
            return true;
        });
    return hits;
}

}  // namespace tallowen
