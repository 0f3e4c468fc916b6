/*
 * Exercises full-text search over a vault folder. note_passages cuts a note body into passages,
 * hit_text and hit_address turn a passage into the text and link shown, and front_matter_value
 * reads a key. search_note_files puts these together, reading only notes whose front matter has a
 * "tool: Tallowen" line. A passage matches when every query word from word_sequence is among its
 * own words, and hits come newest note first, up to a cut of 60. serial_search is a plain
 * one-note-at-a-time version; the later tests require the threaded search to give its exact
 * answers on generated, awkward and changing vaults.
 */
#include "notes/note_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_set>

#include "captions/caption_file.h"
#include "core/config.h"
#include "core/text.h"
#include "notes/captions_note.h"
#include "notes/word_sequence.h"
#include "support/vault_fixture.h"

namespace tallowen {
namespace {

namespace fs = std::filesystem;
using testing::captions_head;
using testing::distilled_head;
using testing::put_note;

// An 11-character video id used in every link.
const std::string A = "aaaaaaaaaaa";

// Builds a time link in the form notes carry, e.g. at("0:12", 12) gives the label 0:12 linked to
// the watch link with &t=12s.
std::string at(const std::string& label, int seconds) {
    return "[" + label + "](" + watch_link(A) + "&t=" + std::to_string(seconds) + "s)";
}

// This body covers a heading, "-" bullets with indented quote lines, a curly apostrophe, "*" and
// "+" bullets with a continuation line, and a bullet that starts with two dashes.
const std::string DISTILLED_BODY =
    "\n# Title\n\nSummary line one\ncontinues here.\n\n## Key claims\n"
    "- Rates rose fast " + at("0:12", 12) + "\n  > \"the Fed raised rates again\"\n"
    "- Don’t panic " + at("1:02:05", 3725) + "\n  > \"we DONT stop now\"\n"
    "* Star bullet\n+ plus line\n  continued\n- - nested - dash\n";

class Search : public ::testing::Test {
protected:
    // Each test gets a fresh TempDir, so the vault starts empty.
    void SetUp() override { fs::create_directory(vault); }
    std::vector<SearchHit> search(const std::string& query) { return search_note_files(vault.string(), query); }

    testing::TempDir home;
    fs::path vault = home / "Vault";
};

// A passage is a run of lines between blank lines and headings; a "-" bullet starts a new one. "*"
// and "+" lines do not, as the fourth passage shows. Indented lines lose their indent.
TEST(Passages, BlocksOfLinesBetweenBlanksHeadingsAndBullets) {
    EXPECT_EQ(note_passages(DISTILLED_BODY),
              (std::vector<std::string>{
                  "Summary line one\ncontinues here.",
                  "- Rates rose fast " + at("0:12", 12) + "\n> \"the Fed raised rates again\"",
                  "- Don’t panic " + at("1:02:05", 3725) + "\n> \"we DONT stop now\"",
                  "* Star bullet\n+ plus line\ncontinued",
                  "- - nested - dash",
              }));
    // CRLF endings are handled, a line of spaces counts as blank, and "#c" is a heading even
    // without a space.
    EXPECT_EQ(note_passages("a\r\n\r\nb\r\n   \n#c\nd"), (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(note_passages(""), std::vector<std::string>{});
}

// Links become their labels, leading bullet and quote marks go, and lines are joined by single
// spaces. Which marks are stripped depends on their order: "* - order matters" keeps its dash.
// Malformed links are left as written.
TEST(HitText, LinksBecomeLabelsAndMarksGo) {
    struct Case {
        std::string passage, text;
    } cases[] = {
        {"- Rates rose fast " + at("0:12", 12) + "\n> \"the Fed raised rates again\"",
         "Rates rose fast 0:12 \"the Fed raised rates again\""},
        {at("0:05", 5) + " Hello there", "0:05 Hello there"},
        {"- - * * > > deep", "deep"},
        {"* - order matters", "- order matters"},
        {"[a](x) and [b [c](y) z", "a and [b c z"},
        {"broken ](x) [y](", "broken ](x) [y]("},
        {"one\n  two  \nthree", "one two three"},
    };
    for (const auto& c : cases) EXPECT_EQ(hit_text(c.passage), c.text) << c.passage;
}

// The first complete time link in the passage wins. Without one, the source is used only when it
// is a watch link; another host or "s" gives "". A link with no closing parenthesis does not
// count.
TEST(HitAddress, TheFirstTimeLinkElseTheSource) {
    EXPECT_EQ(hit_address("x " + at("0:12", 12) + " " + at("0:20", 20), ""), watch_link(A) + "&t=12s");
    EXPECT_EQ(hit_address("[x](https://example.com) y", watch_link(A)), watch_link(A));
    EXPECT_EQ(hit_address("no link", "https://example.com/watch?v=" + A), "");
    EXPECT_EQ(hit_address("no link", ""), "");
    EXPECT_EQ(hit_address("[0:01](" + watch_link(A) + "&t=1s", "s"), "");  // no ")" after it
}

// Only a line that starts exactly with the key counts, so the indented title is ignored. The first
// such line wins, and its value is trimmed of blanks and CR and then unquoted; a missing key gives
// "".
TEST(FrontMatterValue, FirstLineOfTheKeyTrimmedAndUnquoted) {
    const std::string block = "title: \"A \\\"quoted\\\"\"\r\nsource:  x \n title: indented\ntitle: second\nempty:";
    EXPECT_EQ(front_matter_value(block, "title:"), "A \"quoted\"");
    EXPECT_EQ(front_matter_value(block, "source:"), "x");
    EXPECT_EQ(front_matter_value(block, "empty:"), "");
    EXPECT_EQ(front_matter_value(block, "channel:"), "");
    EXPECT_EQ(front_matter_value("title: \"\"\"x\"\"", "title:"), "x");
}

TEST_F(Search, EveryQueryWordInOnePassage) {
    // put_note's last argument orders the notes: higher is newer, so d.md (10) comes before c.md
    // (5).
    put_note(vault, "d.md", distilled_head(A) + DISTILLED_BODY, 10);
    put_note(vault, "c.md",
             captions_head(A) + "\n# Captions\n\n" + at("0:05", 5) + " the council met\n\n" + at("0:40", 40) +
                 " rates were discussed\n",
             5);
    put_note(vault, "other.md", "---\ntitle: x\n---\nrates rates rates\n", 20);
    put_note(vault, "Upper.MD", distilled_head(A) + "rates\n", 30);

    struct Case {
        std::string query;
        std::vector<std::pair<std::string, std::string>> hits;  // note, url
    } cases[] = {
        {"rates", {{"d.md", watch_link(A) + "&t=12s"}, {"c.md", watch_link(A) + "&t=40s"}}},
        {"RATES fed", {{"d.md", watch_link(A) + "&t=12s"}}},  // point and quote line are one passage
        {"rate", {}},
        {"Don't stop", {{"d.md", watch_link(A) + "&t=3725s"}}},
        {"dont panic", {{"d.md", watch_link(A) + "&t=3725s"}}},
        {"summary continues", {{"d.md", watch_link(A)}}},  // no link in it: the source
        {"watch aaaaaaaaaaa council", {{"c.md", watch_link(A) + "&t=5s"}}},  // link words count
        {"council rates", {}},  // two passages
        {"!?", {}},
        {"", {}},
    };
    // Words match whole, not by prefix, so "rate" finds nothing. Apostrophes of both kinds fall
    // away, so "Don't" matches DONT. Words inside links count as well. Neither other.md, which has
    // no tool line, nor Upper.MD gives a hit.
    for (const auto& c : cases) {
        const auto hits = search(c.query);
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& hit : hits) got.emplace_back(hit.note, hit.url);
        EXPECT_EQ(got, c.hits) << c.query;
    }

    // The title comes from the note's front matter, which distilled_head sets to "Distilled " plus
    // the id.
    const auto hit = search("fed").at(0);
    EXPECT_EQ(hit, (SearchHit{"d.md", "Distilled " + A, "Rates rose fast 0:12 \"the Fed raised rates again\"",
                              watch_link(A) + "&t=12s"}));
    // The JSON field names and their order are part of the output.
    EXPECT_EQ(to_json(std::vector<SearchHit>{{"n.md", "T", "x", ""}}).dump(),
              R"([{"note":"n.md","title":"T","text":"x","url":""}])");
}

// Case folding covers Greek, including accented capitals, but final sigma stays its own letter.
// Arabic words match whole, so a word without its attached prefix does not match.
TEST_F(Search, ArabicAndGreekInAnyCase) {
    put_note(vault, "g.md", distilled_head(A) + "\n## Σημεία\n- ΟΔΥΣΣΕΑΣ και Πηνελόπη\n- مرحبا بالعالم الكبير\n", 1);
    EXPECT_EQ(search("οδυσσεασ").size(), 1u);
    EXPECT_EQ(search("Οδυσσεασ ΠΗΝΕΛΌΠΗ").size(), 1u);
    EXPECT_EQ(search("οδυσσεας").size(), 0u);  // a final sigma is another letter than the small sigma
    EXPECT_EQ(search("بالعالم مرحبا").at(0).text, "مرحبا بالعالم الكبير");
    EXPECT_EQ(search("العالم").size(), 0u);
}

// 40 notes with 3 passages each make 120 matches. The cut at 60 keeps the 20 newest notes, n39
// down to n20, all three passages of each.
TEST_F(Search, SixtyHitsNewestNotesFirst) {
    for (int n = 0; n < 40; ++n) {
        std::string body = "\n";
        for (int p = 0; p < 3; ++p) body += "- common word " + std::to_string(n) + "-" + std::to_string(p) + "\n";
        put_note(vault, "n" + std::to_string(n) + ".md", distilled_head(A) + body, n);
    }
    const auto hits = search("common");
    ASSERT_EQ(hits.size(), 60u);
    // Newest (n39) first, each note's passages in order.
    EXPECT_EQ(hits[0].note, "n39.md");
    EXPECT_EQ(hits[0].text, "common word 39-0");
    EXPECT_EQ(hits[2].text, "common word 39-2");
    EXPECT_EQ(hits[59].note, "n20.md");
    EXPECT_EQ(hits[59].text, "common word 20-2");
}

TEST_F(Search, TitlesAsWritten) {
    // t.md is newer, so it is first. u.md has no title and no source, so both come back empty.
    put_note(vault, "t.md", "---\ntitle: \"ends in a quote\\\"\"\ntool: Tallowen\n---\nfindme\n", 1);
    put_note(vault, "u.md", "---\ntool: Tallowen\n---\nfindme\n", 0);
    const auto hits = search("findme");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].title, "ends in a quote\"");
    EXPECT_EQ(hits[1].title, "");
    EXPECT_EQ(hits[1].url, "");
}

// A note is found under the title it was filed under, whatever the title holds.
TEST_F(Search, TitlesComeBackAsTheNotesWereFiledUnder) {
    const std::string titles[] = {
        "He said \"hi\"",
        "ends in a quote\"",
        "back\\slash\\",
        "it's \"quoted\" \\ \"twice\"",
        "Key: value # not a comment",
        "  spaces at both ends  ",
        "\"\"",
        "Ωμέγα — 日本語 — العربية",
    };
    // Deleting the found note makes the next round's search see only the note just written.
    const auto found_title = [&] {
        const auto hits = search("roundtrip");
        EXPECT_EQ(hits.size(), 1u);
        if (hits.empty()) return std::string("(not found)");
        fs::remove(vault / hits[0].note);
        return hits[0].title;
    };
    for (const std::string& title : titles) {
        Transcript video;
        video.video_id = A;
        video.title = title;
        video.segments = {{0, "roundtrip words"}};
        // The title goes through quote_value on writing and unquote_value on searching, so it must
        // come back unchanged.
        ASSERT_TRUE(write_captions_note(vault.string(), video));
        EXPECT_EQ(found_title(), title);
    }
    // A pasted or dropped file takes its title from its name.
    const std::string name = "He said \"hi\".txt";
    // caption_file_title drops the extension, so this note's title is the name without ".txt".
    ASSERT_TRUE(write_plain_text_note(vault.string(), caption_file_title(name), name, "roundtrip words\n"));
    EXPECT_EQ(found_title(), "He said \"hi\"");
}

// The line a captions note carries under its title says where it came
// from; it is the program's, so it is no hit, while the captions are.
TEST_F(Search, ACaptionsNoteOwnLineIsNoHit) {
    const std::string name = "river garden.srt";
    ASSERT_TRUE(write_plain_text_note(vault.string(), caption_file_title(name), name, "the river garden talk\n"));
    Transcript video;
    video.video_id = A;
    video.title = "Video";
    video.segments = {{0, "captions of the video"}};
    ASSERT_TRUE(write_captions_note(vault.string(), video));
    // A distilled note may open on a line in stars of its own: that one is read.
    put_note(vault, "d.md", distilled_head(A) + "\n# Title\n\n*filed from a river*\n", 0);

    struct Case {
        std::string query;
        std::vector<std::string> texts;
    } cases[] = {
        {"river garden", {"the river garden talk"}},
        {"file", {}},
        {"srt", {}},
        {"own captions", {}},
        {"captions video", {"0:00 captions of the video"}},
        {"filed river", {"*filed from a river*"}},
    };
    // The searches for "file", "srt" and "own captions" find nothing, and "river garden" matches
    // only the captions text, so the line the program adds under the title is never searched.
    // Captions lines gain their time label, as "0:00 captions of the video" shows.
    for (const auto& c : cases) {
        std::vector<std::string> texts;
        for (const auto& hit : search(c.query)) texts.push_back(hit.text);
        EXPECT_EQ(texts, c.texts) << c.query;
    }
    // With mode: captions, a first passage that is one line in stars is dropped. A two-line one
    // stays, and without the mode line it stays too.
    EXPECT_EQ(searched_passages("tool: Tallowen\nmode: captions", "*line*\n\nrest\n"), std::vector<std::string>{"rest"});
    EXPECT_EQ(searched_passages("tool: Tallowen\nmode: captions", "*two\nlines*\n"),
              std::vector<std::string>{"*two\nlines*"});
    EXPECT_EQ(searched_passages("tool: Tallowen", "*line*\n"), std::vector<std::string>{"*line*"});
}

// What search answers when the notes are read whole one after another,
// newest first, passage by passage, with a set of words per passage.
std::vector<SearchHit> serial_search(const std::vector<testing::StoredNote>& listed, const std::string& query) {
    // Notes are visited newest first. Any note that is unreadable, invalid UTF-8, or lacks the
    // tool line is skipped whole.
    std::vector<SearchHit> hits;
    const auto words = word_sequence(query);
    if (words.empty()) return hits;
    for (const testing::StoredNote& note : testing::in_visiting_order(listed)) {
        const auto& text = note.text;
        if (!text || !is_valid_utf8(*text)) continue;
        auto block = front_matter(*text);
        if (!block || !has_trimmed_line(*block, "tool: Tallowen")) continue;
        // The body begins just past the three dashes of the closing marker. front_matter has
        // already confirmed one exists, so close is valid.
        const auto close = text->find("\n---");
        for (const std::string& passage : searched_passages(*block, std::string_view(*text).substr(close + 4))) {
            const auto passage_words = word_sequence(passage);
            const std::unordered_set<std::string> set(passage_words.begin(), passage_words.end());
            bool all = true;
            for (const auto& word : words) all = all && set.contains(word);
            if (!all) continue;
            // The note name is repaired to valid UTF-8 before it is reported.
            hits.push_back({repair_utf8(note.name), front_matter_value(*block, "title:"), hit_text(passage),
                            hit_address(passage, front_matter_value(*block, "source:"))});
            // The 60-hit cut that the SixtyHits test shows search applies.
            if (hits.size() == 60) return hits;
        }
    }
    return hits;
}

std::vector<SearchHit> whole_read_search(const fs::path& folder, const std::string& query) {
    return serial_search(testing::read_serially(folder), query);
}

// Each note is troublesome in its own way: invalid UTF-8 after the body, a foreign tool, size over
// the limit, a very long head, CRLF endings. However little search reads of each, its answers must
// match reading every note whole.
TEST_F(Search, ReadingLessGivesTheAnswersOfAWholeRead) {
    put_note(vault, "good.md", distilled_head(A) + DISTILLED_BODY, 3);
    put_note(vault, "bad-below.md", distilled_head(A) + DISTILLED_BODY + "\xFF", 4);
    put_note(vault, "other.md", "---\ntool: Other\n---\n" + DISTILLED_BODY, 5);
    put_note(vault, "huge.md", distilled_head(A) + DISTILLED_BODY + std::string(NOTE_SIZE_LIMIT, ' '), 6);
    put_note(vault, "long-head.md",
             "---\ntitle: \"" + std::string(10000, 'y') + "\"\ntool: Tallowen\n---\n" + DISTILLED_BODY, 2);
    put_note(vault, "crlf.md", "---\r\ntool: Tallowen\r\n---\r\n- Rates rose\r\n  > fed\r\n", 1);
    for (std::string query : {"rates", "fed rates", "dont", "nothing at all", "summary", "yyy"})
        EXPECT_EQ(search(query), whole_read_search(vault, query)) << query;
    EXPECT_EQ(search("rates").size(), 3u);
}

// Queries mix case, apostrophes, Arabic and Greek, special case-folding letters, common and rare
// words, link words and single letters.
const char* const GENERATED_QUERIES[] = {
    "rates", "RATES fed", "Don't", "dont rates", "مرحبا بالعالم", "العالم", "οδυσσεασ", "ΠΗΝΕΛΌΠΗ", "strasse",
    "straße", "k", "\xE2\x84\xAA", "café", "İstanbul", "the", "the and", "zebra council", "watch", "aaaaaaaaaaa",
    "t", "nothing",
};

// The notes are read on several threads; the hits, their order and the cut
// must be those of reading one note after another, at every vault size.
TEST_F(Search, GeneratedVaultsAnswerAsASerialScan) {
    // cut counts the queries that reached SEARCH_HIT_LIMIT across all sizes.
    std::size_t cut = 0;
    for (std::size_t size : {1u, 12u, 90u, 700u}) {
        fs::remove_all(vault);
        fs::create_directory(vault);
        // The seed is the vault size, so each size always generates the same vault.
        testing::generate_vault(vault, size, static_cast<unsigned>(size));
        const auto listed = testing::read_serially(vault);
        for (const char* query : GENERATED_QUERIES) {
            const auto hits = search(query);
            EXPECT_EQ(hits, serial_search(listed, query)) << size << " notes, " << query;
            cut += hits.size() == SEARCH_HIT_LIMIT;
        }
    }
    EXPECT_GT(cut, 5u);  // the vaults are big enough to meet the cut
}

// Notes replaced, removed and added while searches run: each answer is one
// that a serial scan of some state of the vault gives.
TEST_F(Search, NotesChangingDuringTheScan) {
    // A fixed seed keeps the generated notes the same from run to run.
    std::mt19937 random(11);
    for (int n = 0; n < 300; ++n)
        put_note(vault, "n" + std::to_string(n) + ".md", testing::generated_note(random), 2 * n);
    const auto steady = testing::read_serially(vault);
    const auto other = [&] { return testing::generated_note(random); };
    // Each change swaps a note between two contents while searches run; nullopt means the note is
    // absent in that state.
    std::vector<testing::ChangingNotes::Change> changes = {
        {"changed-new.md", distilled_head(A) + "\n- rates the fed " + at("0:01", 1) + "\n", other(), 599},
        {"changed-old.md", captions_head(A) + "\nthe rates\n\nthe end\n", other(), 3},
        {"removed.md", distilled_head(A) + "\n- the rates\n- the fed\n", std::nullopt, 301},
        {"added.md", std::nullopt, captions_head(A) + "\nthe rates rose\n", 151},
        {"broken.md", distilled_head(A) + "\nthe rates\n", distilled_head(A) + "\nthe rates \xFF\n", 451},
    };
    testing::ChangingNotes changing(vault, changes);
    for (const char* query : {"rates", "the", "fed"}) {
        std::vector<std::vector<SearchHit>> possible;
        // Every combination of change states gives one acceptable answer, computed serially.
        for (const auto& state : changing.every_state(steady)) possible.push_back(serial_search(state, query));
        for (int run = 0; run < 40; ++run) {
            const auto hits = search(query);
            // Each concurrent search must equal one of those answers exactly.
            EXPECT_TRUE(std::ranges::find(possible, hits) != possible.end()) << query << " run " << run;
        }
    }
    // At least one swap must have happened, or the test did not exercise changing notes.
    EXPECT_GT(changing.flips(), 0u);
}

}  // namespace
}  // namespace tallowen
