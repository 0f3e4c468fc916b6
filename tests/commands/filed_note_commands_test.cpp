/*
 * Tests the lookup of the vault note filed for a video link or a "file:" caption name, through the
 * filed_note, open_filed_note and reveal_filed_note commands and the find_video_note and
 * find_caption_file_note scans. The AppHome fixture gives the store, the fake desktop, the command
 * context and the home folder. SetUp only records the vault path, so each test creates the folder
 * itself before writing notes with put_note, whose last argument sets the note's time. The later
 * tests compare each scan against serial_scan, a one-by-one reference that reads every file whole.
 * They cover hand-built edge cases, generated vaults and a vault that changes while it is being
 * read.
 */
#include "notes/filed_notes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>

#include "captions/video_id.h"
#include "commands/app.h"
#include "commands/commands.h"
#include "commands/config_load.h"
#include "commands/note_commands.h"
#include "commands/vault_commands.h"
#include "core/config.h"
#include "core/memory_credential_store.h"
#include "core/text.h"
#include "notes/note_format.h"
#include "notes/vault_scan.h"
#include "support/app_home.h"
#include "support/vault_fixture.h"

namespace tallowen {
namespace {

namespace fs = std::filesystem;
using testing::captions_head;
using testing::distilled_head;
using testing::put_note;

// Two different eleven-character video ids, so the notes of one video never match a lookup for the
// other.
const std::string A = "aaaaaaaaaaa";
const std::string B = "bbbbbbbbbbb";

class FiledNotes : public ::testing::Test, protected testing::AppHome {
protected:
    // Only stores the path in config; the folder is not made here, which the unusable-vault test
    // relies on.
    void SetUp() override { ASSERT_TRUE(set_vault_dir(store, vault.string())); }
    CommandResult run(std::string_view name, const Json& args) { return dispatch(name, args, context); }
    // Dumps and reparses the answer so tests compare plain Json, a note name or null; EXPECT_TRUE
    // instead of ASSERT_TRUE because ASSERT cannot be used in a function that returns a value.
    Json filed(const std::string& url, bool captions) {
        auto answer = run("filed_note", {{"url", url}, {"captions", captions}});
        EXPECT_TRUE(answer);
        return Json::parse(answer->dump());
    }

    fs::path vault = home / "Vault";
};

// Times 10, 20, 30 and 40 make the newest match win: captions of A give new-captions.md (20 beats
// 10), the distilled mode gives distilled.md, and a bare id is accepted like a link.
TEST_F(FiledNotes, CaptionsAndDistilledNotesOfAVideo) {
    fs::create_directory(vault);
    put_note(vault, "old-captions.md", captions_head(A) + "body\n", 10);
    put_note(vault, "new-captions.md", captions_head(A) + "body\n", 20);
    put_note(vault, "distilled.md", distilled_head(A) + "body\n", 30);
    put_note(vault, "other-video.md", captions_head(B) + "body\n", 40);

    EXPECT_EQ(filed("https://www.youtube.com/watch?v=" + A, true), "new-captions.md");
    EXPECT_EQ(filed("https://youtu.be/" + A + "?t=5", false), "distilled.md");
    EXPECT_EQ(filed(A, true), "new-captions.md");
    EXPECT_EQ(filed("https://www.youtube.com/watch?v=cccccccccccc", true), nullptr);
    EXPECT_EQ(filed("not a link", true), nullptr);
    EXPECT_EQ(filed("", false), nullptr);
}

TEST_F(FiledNotes, WhatCountsAsANoteOfThisTool) {
    fs::create_directory(vault);
    // Recognised: CRLF lines, blanks around lines, extra link parameters, short links and a later
    // source line. Rejected: "tool:" without a blank, tool below the block, an indented source,
    // another tool, an unclosed block, invalid UTF-8 even below the block, an upper-case extension
    // and a bare ".md".
    struct Case {
        const char* name;
        std::string text;
        bool recognised;
    } cases[] = {
        {"plain.md", captions_head(A), true},
        {"crlf.md", "---\r\nsource: " + watch_link(A) + "\r\ntool: Tallowen\r\nmode: captions\r\n---\r\nbody", true},
        {"padded.md", "---\nsource:   " + watch_link(A) + "&t=5s&list=x  \n  tool: Tallowen  \n mode: captions\n---\n", true},
        {"short-link.md", "---\nsource: https://youtu.be/" + A + "\ntool: Tallowen\nmode: captions\n---\n", true},
        {"second-source.md", "---\nsource: nothing\nsource: " + watch_link(A) + "\ntool: Tallowen\nmode: captions\n---\n", true},
        {"no-blank.md", "---\nsource: " + watch_link(A) + "\ntool:Tallowen\nmode: captions\n---\n", false},
        {"tool-below.md", "---\nsource: " + watch_link(A) + "\nmode: captions\n---\ntool: Tallowen\n", false},
        {"indented-source.md", "---\n source: " + watch_link(A) + "\ntool: Tallowen\nmode: captions\n---\n", false},
        {"other-tool.md", "---\nsource: " + watch_link(A) + "\ntool: Other\nmode: captions\n---\n", false},
        {"half-written.md", "---\nsource: " + watch_link(A) + "\ntool: Tallowen\nmode: capt", false},
        {"no-front-matter.md", "source: " + watch_link(A) + "\ntool: Tallowen\nmode: captions\n", false},
        {"not-utf8-below.md", captions_head(A) + "body \xFF\n", false},
        {"Upper.MD", captions_head(A), false},
        {".md", captions_head(A), false},
    };
    // Every case empties the vault first, so at most one note exists, and the comparison is true
    // only when that note's name comes back.
    int second = 0;
    for (const auto& c : cases) {
        for (const auto& entry : fs::directory_iterator(vault)) fs::remove(entry.path());
        put_note(vault, c.name, c.text, ++second);
        EXPECT_EQ(filed(A, true) == c.name, c.recognised) << c.name;
    }

    // A folder or a link named like a note is not read.
    for (const auto& entry : fs::directory_iterator(vault)) fs::remove(entry.path());
    // The symlink targets a valid note outside the vault, so a null answer shows that links are
    // skipped rather than followed.
    fs::create_directory(vault / "folder.md");
    put_note(home.path(), "elsewhere.md", captions_head(A), 1);
    fs::create_symlink(home / "elsewhere.md", vault / "link.md");
    EXPECT_EQ(filed(A, true), nullptr);
}

// All three notes share time 5; "first" is defined by the order list_note_entries gives, which
// filed_note must follow on a tie.
TEST_F(FiledNotes, EqualTimesGoToTheNoteListedFirst) {
    fs::create_directory(vault);
    for (const char* name : {"x1.md", "x2.md", "x3.md"}) put_note(vault, name, captions_head(A), 5);
    std::string first;
    for (const NoteEntry& entry : list_note_entries(vault))
        if (first.empty()) first = entry.name;
    EXPECT_EQ(filed(A, true), first);
}

TEST_F(FiledNotes, CaptionFileNotes) {
    fs::create_directory(vault);
    // Builds front matter around a single source_file line; the file lookups never check the mode
    // line, as distilled.md, which has none, still matches.
    const auto head = [](const std::string& line) { return "---\ntitle: \"t\"\n" + line + "\ntool: Tallowen\nmode: captions\n---\n"; };
    // Trailing blanks after the quoted value still match, while leading blanks on the line and a
    // blank after "file:" do not.
    put_note(vault, "talk.md", head("source_file: \"talk.srt\"  "), 1);
    put_note(vault, "indented.md", head("  source_file: \"other.srt\""), 2);
    // The escaped quotes in the stored value must match the unescaped name asked for.
    put_note(vault, "quoted.md", head("source_file: \"say \\\"hi\\\".vtt\""), 3);
    put_note(vault, "distilled.md", "---\nsource_file: \"plain.txt\"\ntool: Tallowen\n---\n", 4);

    EXPECT_EQ(filed("file:talk.srt", true), "talk.md");
    EXPECT_EQ(filed("file:talk.srt", false), "talk.md");  // the mode plays no part
    EXPECT_EQ(filed("file:other.srt", true), nullptr);    // a leading blank does not match
    EXPECT_EQ(filed("file:say \"hi\".vtt", true), "quoted.md");
    EXPECT_EQ(filed("file:plain.txt", true), "distilled.md");
    EXPECT_EQ(filed("file: talk.srt", true), nullptr);
}

// No vault folder exists yet: lookups answer null and open reports that there is no note, and
// neither creates the folder.
TEST_F(FiledNotes, AnUnusableVaultAnswersNullAndIsNeverCreated) {
    EXPECT_EQ(filed(A, true), nullptr);
    EXPECT_FALSE(fs::exists(vault));
    auto opened = run("open_filed_note", {{"url", A}, {"captions", true}});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), KeyedText("err.lib.row_has_no_note").to_string());
    EXPECT_FALSE(fs::exists(vault));

    // An empty folder and a relative folder both behave like a missing vault.
    for (std::string folder : {"", "relative/vault"}) {
        // A relative folder can only come from a hand-edited config.json.
        ASSERT_TRUE(update_config(store, [&](AppConfig& c) -> std::expected<void, KeyedText> {
            c.vault_dir = folder;
            return {};
        }));
        EXPECT_EQ(filed(A, true), nullptr);
        EXPECT_EQ(run("open_filed_note", {{"url", A}, {"captions", true}}).error(),
                  KeyedText("err.lib.row_has_no_note").to_string());
    }

    // An unreadable config.json: null for filed_note, its error for open_filed_note.
    testing::write_file(home / "config.json", "{");
    EXPECT_EQ(filed(A, true), nullptr);
    auto broken = run("open_filed_note", {{"url", A}, {"captions", true}});
    ASSERT_FALSE(broken);
    EXPECT_EQ(parse_keyed(broken.error())->key(), "err.config.not_json");
}

// The fake desktop records each opened file; an error set in open_answer comes back unchanged as
// the command error.
TEST_F(FiledNotes, OpenHandsTheNoteToTheDesktop) {
    fs::create_directory(vault);
    put_note(vault, "n.md", captions_head(A), 1);
    EXPECT_EQ(run("open_filed_note", {{"url", A}, {"captions", true}}).value(), nullptr);
    EXPECT_EQ(desktop.opened_files, std::vector<fs::path>{vault / "n.md"});

    desktop.open_answer = std::unexpected(std::string("no application for text/markdown"));
    EXPECT_EQ(run("open_filed_note", {{"url", A}, {"captions", true}}).error(), "no application for text/markdown");

    // A default Desktop built here stands for no desktop at all, and the command answers
    // DESKTOP_UNAVAILABLE.
    Desktop headless;
    App headless_app{store, headless, desktop, {}};
    CommandContext headless_context{headless_app};
    EXPECT_EQ(dispatch("open_filed_note", {{"url", A}, {"captions", true}}, headless_context).error(),
              DESKTOP_UNAVAILABLE);
}

// A row without a note and a path that no longer exists fail before anything reaches the desktop,
// so revealed_files stays empty.
TEST_F(FiledNotes, RevealingARowsNote) {
    fs::create_directory(vault);
    put_note(vault, "n.md", captions_head(A), 1);
    EXPECT_EQ(reveal_filed_note(desktop, std::nullopt).error(), KeyedText("err.lib.row_has_no_note").to_string());
    const std::string gone = (vault / "gone.md").string();
    EXPECT_EQ(reveal_filed_note(desktop, gone).error(), KeyedText("err.lib.note_gone").with_arg("path", gone).to_string());
    EXPECT_TRUE(desktop.revealed_files.empty());

    // The path is handed over in its full form.
    EXPECT_TRUE(reveal_filed_note(desktop, (vault / "../Vault/./n.md").string()));
    // The ".." and "." parts are resolved, so the desktop receives the canonical path.
    EXPECT_EQ(desktop.revealed_files, std::vector<fs::path>{fs::canonical(vault / "n.md")});
    desktop.reveal_answer = std::unexpected(std::string("file manager not running"));
    EXPECT_EQ(reveal_filed_note(desktop, (vault / "n.md").string()).error(), "file manager not running");
}

// The scans read the front matter first and the rest only for a match, on
// several threads; the answers must be those of reading every file whole,
// one after another, keeping the newest match (the first met on a tie).
using Matches = std::function<bool(std::string_view)>;

// Skips unreadable notes and any note with invalid UTF-8, and needs a front matter block with a
// trimmed "tool: Tallowen" line plus a match; the strict greater-than keeps the earlier listed
// note on equal times, and the !best test covers the first match whatever best_time holds.
std::optional<fs::path> serial_scan(const fs::path& folder, const std::vector<testing::StoredNote>& listed,
                                    const Matches& matches) {
    std::optional<fs::path> best;
    std::int64_t best_time = 0;
    for (const testing::StoredNote& note : listed) {
        if (!note.text || !is_valid_utf8(*note.text)) continue;
        auto block = front_matter(*note.text);
        if (!block || !has_trimmed_line(*block, "tool: Tallowen") || !matches(*block)) continue;
        if (!best || note.modified_ns > best_time) {
            best = folder / note.name;
            best_time = note.modified_ns;
        }
    }
    return best;
}

std::optional<fs::path> whole_file_scan(const fs::path& folder, const Matches& matches) {
    return serial_scan(folder, testing::read_serially(folder), matches);
}

// Any source line whose trimmed value parses to the id counts, so a later source line can match;
// substr(7) skips "source:". The presence of "mode: captions" must then equal the captions flag.
Matches names_video(const std::string& id, bool captions) {
    return [=](std::string_view block) {
        bool names = false;
        for (std::string_view line : front_matter_lines(block))
            if (line.starts_with("source:") && parse_video_id(trim(line.substr(7))) == id) names = true;
        return names && has_trimmed_line(block, "mode: captions") == captions;
    };
}

// Only trailing blanks are trimmed, so an indented source_file line never matches; quote_value
// escapes the name as it is stored.
Matches names_file(const std::string& name) {
    return [=](std::string_view block) {
        for (std::string_view line : front_matter_lines(block))
            if (trim_end(line) == "source_file: " + quote_value(name)) return true;
        return false;
    };
}

// Captions of A answer a3.md at time 5: a2 (9) and a4 (8) hold invalid UTF-8, a5 (12) is over the
// size limit, and a8 (10) names another video. For x.srt, f2 (11) ends in 0xFF, so f1 (2) wins.
TEST_F(FiledNotes, ReadingLessGivesTheAnswersOfAWholeRead) {
    fs::create_directory(vault);
    const std::string long_head = "---\ntitle: \"" + std::string(9000, 'x') + "\"\nsource: " + watch_link(A) +
                                  "\ntool: Tallowen\nmode: captions\n---\n";
    struct Note {
        std::string name;
        std::string text;
        int second;
    } notes[] = {
        {"a1.md", captions_head(A) + "fine\n", 1},
        {"a2.md", captions_head(A) + "bad below \xC3\n", 9},
        {"a3.md", long_head + "front matter past the first read\n", 5},
        {"a4.md", "---\nsource: " + watch_link(A) + "\xFF\ntool: Tallowen\nmode: captions\n---\n", 8},
        {"a5.md", captions_head(A) + std::string(NOTE_SIZE_LIMIT, 'z'), 12},
        {"a6.md", distilled_head(A) + "d\n", 6},
        {"a7.md", distilled_head(A) + "\xE2\x82", 7},
        {"a8.md", captions_head("ccccccccccc") + std::string(100000, 'w') + "\n", 10},
        {"b1.md", captions_head(B), 3},
        {"b2.md", captions_head(B), 3},
        {"f1.md", "---\ntitle: x\nsource_file: \"x.srt\"\ntool: Tallowen\nmode: captions\n---\n", 2},
        {"f2.md", "---\r\nsource_file: \"x.srt\"\r\ntool: Tallowen\r\n---\r\n\xFF", 11},
        {"empty.md", "", 4},
        {"dashes.md", "--", 4},
        {"open.md", "---\n", 4},
    };
    for (const auto& note : notes) put_note(vault, note.name, note.text, note.second);

    for (const std::string& id : {A, B})
        for (bool captions : {true, false})
            EXPECT_EQ(find_video_note(vault.string(), id, captions), whole_file_scan(vault, names_video(id, captions)))
                << id << captions;
    const auto file = [](std::string_view block) {
        for (std::string_view line : front_matter_lines(block))
            if (line.starts_with("source_file: \"x.srt\"")) return true;
        return false;
    };
    EXPECT_EQ(find_caption_file_note(vault.string(), "x.srt"), whole_file_scan(vault, file));
    EXPECT_EQ(find_video_note(vault.string(), A, true), vault / "a3.md");
    EXPECT_EQ(find_caption_file_note(vault.string(), "x.srt"), vault / "f1.md");

    // Checks how much each note's reader loads when it starts with the front matter only.
    const VaultFolder folder(vault);
    for (const NoteEntry& entry : folder.notes()) {
        NoteReader reader(folder, entry, NoteReader::FirstRead::front_matter);
        if (entry.name == "a5.md") {
            EXPECT_FALSE(reader.front_matter());
            EXPECT_EQ(reader.bytes_read(), 0u);  // too large: not read at all
        }
        if (entry.name == "a1.md") {
            EXPECT_TRUE(reader.front_matter());
            EXPECT_TRUE(reader.whole());
        }
        if (entry.name == "a6.md") {
            EXPECT_TRUE(reader.front_matter());
            EXPECT_EQ(reader.bytes_read(), entry.size);  // smaller than a page: read whole at once
        }
        if (entry.name == "a3.md") {
            EXPECT_TRUE(reader.front_matter());  // past the first read
        }
        if (entry.name == "a8.md") {
            EXPECT_TRUE(reader.front_matter());
            EXPECT_LT(reader.bytes_read(), 10000u);  // read little past the front matter's end
            EXPECT_TRUE(reader.whole());
            EXPECT_EQ(reader.bytes_read(), entry.size);
        }
    }
}

// The scan reads the first NOTE_HEAD_READ bytes of every note and more only
// where its front matter goes on: a front matter that closes on either side
// of that edge, a note that ends there, links and unreadable notes answer as
// a whole read of each file does.
TEST_F(FiledNotes, TheEdgeOfTheFirstReadGivesTheAnswersOfAWholeRead) {
    // Moves the closing line of the front matter across the edge of the first read, from six bytes
    // before it to four after, with three tails each: 33 notes.
    fs::create_directory(vault);
    struct Edge {
        std::string id;
        bool complete;
    };
    std::vector<Edge> edges;
    int second = 0;
    for (std::size_t close = NOTE_HEAD_READ - 6; close <= NOTE_HEAD_READ + 4; ++close) {
        for (const std::string& after : {std::string(), std::string("\n"), std::string("\nbody\n")}) {
            // The id is built from the position and tail length, then padded or cut to eleven
            // characters, so each note names its own video.
            std::string id = "e" + std::to_string(close) + std::to_string(after.size());
            id.resize(11, 'e');
            const std::string head = "---\nsource: " + watch_link(id) + "\ntool: Tallowen\nmode: captions\ntitle: \"";
            // The closing line's "\n---" starts at byte `close`.
            const std::string text = head + std::string(close - head.size() - 1, 't') + "\"\n---" + after;
            ASSERT_EQ(text.find("\n---"), close);
            put_note(vault, id + ".md", text, ++second);
            edges.push_back({id, true});
        }
    }
    // Front matter that never closes, ending at the edge and past it.
    for (std::size_t size : {NOTE_HEAD_READ - 1, NOTE_HEAD_READ, NOTE_HEAD_READ + 1, 3 * NOTE_HEAD_READ}) {
        std::string id = "open" + std::to_string(size);
        id.resize(11, 'o');
        std::string text = "---\nsource: " + watch_link(id) + "\ntool: Tallowen\nmode: captions\n";
        text.resize(size, 'x');
        put_note(vault, id + ".md", text, ++second);
        edges.push_back({id, false});
    }
    // A link to a note and a note without permissions.
    const std::string linked = "linkedlinkd";
    put_note(home.path(), "elsewhere.md", captions_head(linked), ++second);
    fs::create_symlink(home / "elsewhere.md", vault / "link.md");
    edges.push_back({linked, false});
    const std::string refused = "refusedrefu";
    put_note(vault, "refused.md", captions_head(refused), ++second);
    fs::permissions(vault / "refused.md", fs::perms::none);
    edges.push_back({refused, ::access((vault / "refused.md").c_str(), R_OK) == 0});

    for (const Edge& edge : edges) {
        const auto found = find_video_note(vault.string(), edge.id, true);
        EXPECT_EQ(found, whole_file_scan(vault, names_video(edge.id, true))) << edge.id;
        EXPECT_EQ(found.has_value(), edge.complete) << edge.id;
    }
}

// Vaults of 1, 12, 90 and 700 generated notes, each seeded with size + 1 so every size repeats the
// same content, are read serially once as the reference.
TEST_F(FiledNotes, GeneratedVaultsAnswerAsASerialScan) {
    for (std::size_t size : {1u, 12u, 90u, 700u}) {
        fs::remove_all(vault);
        fs::create_directory(vault);
        testing::generate_vault(vault, size, static_cast<unsigned>(size) + 1);
        const auto listed = testing::read_serially(vault);
        for (const std::string& id : {A, B, std::string("ccccccccccc"), std::string("eeeeeeeeeee")})
            for (bool captions : {true, false})
                EXPECT_EQ(find_video_note(vault.string(), id, captions),
                          serial_scan(vault, listed, names_video(id, captions)))
                    << size << " notes, " << id << " " << captions;
        for (std::string file : {"talk.srt", "say \"hi\".vtt", "nothing.srt"})
            EXPECT_EQ(find_caption_file_note(vault.string(), file), serial_scan(vault, listed, names_file(file)))
                << size << " notes, " << file;
    }
}

// Notes replaced, removed and added while the scans run: each answer is one
// that a serial scan of some state of the vault gives.
TEST_F(FiledNotes, NotesChangingDuringTheScan) {
    fs::create_directory(vault);
    // A fixed seed gives the same 300 notes on every run; their times 0 to 598 are even, while the
    // changing notes use odd times, so they never tie, and changed.md at 599 is newer than every
    // steady note.
    std::mt19937 random(5);
    for (int n = 0; n < 300; ++n)
        put_note(vault, "n" + std::to_string(n) + ".md", testing::generated_note(random), 2 * n);
    const auto steady = testing::read_serially(vault);
    testing::ChangingNotes changing(
        vault, {
                   {"changed.md", captions_head(A), distilled_head(A), 599},
                   {"removed.md", captions_head(B), std::nullopt, 401},
                   {"added.md", std::nullopt, captions_head(B), 451},
                   {"broken.md", distilled_head(A), distilled_head(A) + "\xFF", 501},
               });
    // The scan's answer is only required to equal the serial answer for one of the states
    // every_state lists, built from the steady snapshot; forty runs each give the changes several
    // chances to interleave with the scan.
    for (const auto& [id, captions] : {std::pair{A, true}, {A, false}, {B, true}}) {
        std::vector<std::optional<fs::path>> possible;
        for (const auto& state : changing.every_state(steady))
            possible.push_back(serial_scan(vault, state, names_video(id, captions)));
        for (int run = 0; run < 40; ++run)
            EXPECT_TRUE(std::ranges::find(possible, find_video_note(vault.string(), id, captions)) != possible.end())
                << id << " " << captions << " run " << run;
    }
    // Requires changing.flips() to be above zero.
    EXPECT_GT(changing.flips(), 0u);
}

}  // namespace
}  // namespace tallowen
