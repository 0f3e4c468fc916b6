// Every kind of note, filed by its real writer and compared byte for byte
// with a golden file ("{date}" stands for the day it was filed).

#include <gtest/gtest.h>

#include <regex>

#include "core/memory_credential_store.h"
#include "i18n/catalogs.h"
#include "notes/captions_note.h"
#include "notes/distilled_note.h"
#include "notes/link_source_words.h"
#include "notes/note_format.h"
#include "notes/sample_note.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

namespace fs = std::filesystem;

std::string golden(const std::string& name) {
    return testing::read_file(fs::path(TALLOWEN_SOURCE_DIR) / "tests/notes/golden" / name);
}

// Checks the file's name (date, then `rest`) and its bytes against the golden file.
void expect_golden(const std::expected<fs::path, KeyedText>& filed, const std::string& rest, const std::string& name) {
    ASSERT_TRUE(filed) << filed.error().to_string();
    const std::string file = filed->filename().string();
    ASSERT_TRUE(std::regex_match(file, std::regex(R"(\d{4}-\d{2}-\d{2}-.*)"))) << file;
    const std::string date = file.substr(0, 10);
    EXPECT_EQ(date, note_date());
    EXPECT_EQ(file.substr(11), rest);
    std::string expected = golden(name);
    expected = std::regex_replace(expected, std::regex(R"(\{date\})"), date);
    EXPECT_EQ(testing::read_file(*filed), expected) << name;
}

Transcript plain_video() {
    Transcript t;
    t.video_id = "abcdefghijk";
    t.title = "My \"Quoted\" \\ Title  ";
    t.channel = "Brisk Channel";
    t.length_seconds = 3800;
    t.language = "en";
    t.segments = {{0, "Hello there."}, {5000, "Welcome  to\tthe show."}, {31000, "Next part"}, {45000, "continues"},
                  {3725000, "An hour later!"}};
    return t;
}

Transcript chaptered_video() {
    Transcript t;
    t.video_id = "Zy-_0123456";
    t.title = "Chaptered";
    t.language = "?";
    t.auto_generated = true;
    t.segments = {{1000, "Before chapters"}, {6000, "In part one."}, {40000, "Still part one"}, {71000, "Closing words."}};
    t.chapters = {{5000, "Part_1 *intro* [draft]"}, {60000, "Empty chapter"}, {70000, "Last \t one"}};
    return t;
}

class Writers : public ::testing::Test {
protected:
    void SetUp() override { set_current_language("en"); }
    testing::TempDir dir;
    std::string vault = (dir / "Vault/Clips").string();  // created on the first note
};

TEST_F(Writers, CaptionsNotes) {
    expect_golden(write_captions_note(vault, plain_video()), "my-quoted-title-captions.md", "captions_plain.md");
    expect_golden(write_captions_note(vault, chaptered_video()), "chaptered-captions.md", "captions_chapters.md");
    // The same video again: a second name, the first note untouched.
    auto again = write_captions_note(vault, plain_video());
    expect_golden(again, "my-quoted-title-captions-2.md", "captions_plain.md");
}

TEST_F(Writers, CaptionFileNotes) {
    Transcript timed;
    timed.title = "talk";
    timed.segments = {{5000, "Hello there"}, {8000, "General"}, {70000, "Later"}};
    expect_golden(write_caption_file_note(vault, timed, "talk.srt", true), "talk-captions.md", "caption_file_timed.md");

    Transcript untimed;
    untimed.title = "notes \"draft\"";
    untimed.segments = {{0, "First paragraph."}, {0, "Second one, with  two blanks."}, {0, "Third."}};
    expect_golden(write_caption_file_note(vault, untimed, "notes \"draft\".txt", false), "notes-draft-captions.md",
                  "caption_file_untimed.md");
}

TEST_F(Writers, DistilledNoteWithSourceWordCounts) {
    Transcript t;
    t.video_id = "abcdefghijk";
    t.title = "Distilled: Video";
    t.channel = "Chan \"nel\"";
    t.length_seconds = 60;
    t.language = "en";
    t.segments = {{0, "Hello and welcome."},
                  {12000, "We turn the captions into notes you keep,"},
                  {20000, "and every paragraph keeps its time"},
                  {24000, "so you can jump right back to it."},
                  {30000, "Revenue reached twelve thousand dollars last year."}};
    const std::string reply =
        "# Distilled: Video\n\nA short summary [0:30] of the talk.\n\n## Key claims\n"
        "- Captions become notes || QUOTE: \"we turn the captions into notes you keep\"\n"
        "- Times link back (0:12) || QUOTE: every paragraph keeps its time ... jump right back to it\n"
        "- Revenue was 12,000 || QUOTE: revenue reached twelve thousand dollars last year\n"
        "- A claim the video never made || QUOTE: nobody ever said these words at all\n"
        "* No quote here at all\n"
        "- || QUOTE: an empty point vanishes from the note\n\n\n";
    const LinkedNote linked = link_source_words(reply, t, "en");
    EXPECT_EQ(linked.source_words,
              (SourceWords{3, 5, {"A claim the video never made", "No quote here at all"}}));

    const NoteLanguagePlan plan{"en", "fr"};
    AppConfig config;
    config.vault_dir = vault;
    expect_golden(file_distilled_note(config, {.transcript = t,
                                               .linked_markdown = linked.markdown,
                                               .provider = Provider::openai,
                                               .model = "gpt-5 \"preview\"\\x",
                                               .plan = plan,
                                               .counts = {linked.source_words.found, linked.source_words.total}}),
                  "distilled-video.md", "distilled.md");
}

TEST_F(Writers, SampleNote) {
    const std::string_view stored = stored_sample_note();
    EXPECT_EQ(stored.size(), 3789u);
    std::size_t lines = 0;
    for (std::size_t at = stored.find("\r\n"); at != std::string_view::npos; at = stored.find("\r\n", at + 2)) ++lines;
    EXPECT_EQ(lines, 48u);
    EXPECT_TRUE(stored.ends_with("\r\n"));

    auto path = write_sample_note(vault);
    ASSERT_TRUE(path) << path.error().to_string();
    EXPECT_EQ(path->filename(), "tallowen-sample-note.md");
    const std::string filed = testing::read_file(*path);
    EXPECT_EQ(filed, golden("sample.md"));
    EXPECT_EQ(filed.find('\r'), std::string::npos);
    std::vector<std::string> line_list;
    for (std::size_t pos = 0; pos < filed.size();) {
        auto end = filed.find('\n', pos);
        line_list.push_back(filed.substr(pos, end - pos));
        pos = end + 1;
    }
    ASSERT_GE(line_list.size(), 17u);
    EXPECT_EQ(line_list[12], "---");
    EXPECT_EQ(line_list[13], "");
    EXPECT_EQ(line_list[14], "*" + translate("en", KeyedText("note.sample.line").to_string()) + "*");
    EXPECT_EQ(line_list[15], "");
    EXPECT_TRUE(line_list[16].starts_with("# "));

    // Written once: whatever the user made of it stays.
    testing::write_file(*path, "my own edits");
    auto again = write_sample_note(vault);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *path);
    EXPECT_EQ(testing::read_file(*path), "my own edits");
}

TEST_F(Writers, SampleNoteLineFollowsTheInterfaceLanguage) {
    set_current_language("fr");
    const std::string text = sample_note_text();
    set_current_language("en");
    EXPECT_NE(text.find("\n*" + translate("fr", KeyedText("note.sample.line").to_string()) + "*\n"), std::string::npos);
}

TEST_F(Writers, DistilledFrontMatterLines) {
    Transcript t = plain_video();
    struct Case {
        NoteLanguagePlan plan;
        std::optional<PointCounts> counts;
        std::string language_line;
        bool has_counts;
    } cases[] = {
        {{"de", {}}, PointCounts{7, 9}, "note_language: de", true},
        {{"en", "fr"}, std::nullopt, "note_language: [en, fr]", false},
        {{"", {}}, PointCounts{0, 0}, "note_language: ", true},
        {{"?", {}}, PointCounts{0, 0}, "note_language: ?", true},
        {{"en\ntool: x", "fr"}, std::nullopt, "note_language: [?, fr]", false},
    };
    for (const auto& c : cases) {
        auto path = write_distilled_note(vault, t, "\n\n  body  \n\n", "groq", "m", note_language_text(c.plan), c.counts);
        ASSERT_TRUE(path);
        const std::string note = testing::read_file(*path);
        EXPECT_NE(note.find("\n" + c.language_line + "\nauto_generated: false\n"), std::string::npos) << note;
        EXPECT_EQ(note.find("source_words: 7 of 9 points\ntool: Tallowen\n") != std::string::npos,
                  c.has_counts && c.counts->total == 9);
        EXPECT_EQ(note.find("\nsource_words: ") != std::string::npos, c.has_counts);
        EXPECT_TRUE(note.ends_with("model: \"m\"\n---\n\nbody\n")) << note;
        EXPECT_EQ(note.find("mode:"), std::string::npos);
        EXPECT_EQ(path->filename().string().find("-captions"), std::string::npos);
    }
    auto empty = write_distilled_note(vault, t, "", "groq", "m", "en", std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(testing::read_file(*empty).ends_with("model: \"m\"\n---\n\n\n"));
}

// Control characters from any source stay out of every kind of note: a NUL
// makes grep call the note binary, an escape sequence makes a terminal act.
TEST_F(Writers, NoControlCharacterReachesANote) {
    const std::string nul(1, '\0');
    const auto raw_controls = [](const std::string& note) {
        std::string found;
        for (std::size_t i = 0; i < note.size(); ++i) {
            const auto c = static_cast<unsigned char>(note[i]);
            const bool c1 = c == 0xC2 && i + 1 < note.size() && static_cast<unsigned char>(note[i + 1]) >= 0x80 &&
                            static_cast<unsigned char>(note[i + 1]) <= 0x9F;
            if ((c < 0x20 && c != '\n') || c == 0x7F || c1) found += std::to_string(c) + " at " + std::to_string(i) + "; ";
        }
        return found;
    };

    Transcript fetched = plain_video();  // as the extension hands it in: title and chapters already clean
    fetched.title = "Fetched";
    fetched.segments = {{0, "seg" + nul + "ment \x1B[2J cleared"}, {5000, "\x1B[31mred\x1B[0m text\x7F."},
                        {9000, "\x07\x1B"}, {12000, "next\xC2\x85line \xC2\x9B" "31m csi"}};
    fetched.chapters = {{0, "Chapter\x1B[1m one" + nul}};

    Transcript timed;
    timed.title = "Dropped \x1B]0;title\x07 file";
    timed.segments = {{1000, "tab\tand" + nul + " nul"}, {2000, "del\x7F"}};

    const std::string answer = "# Model\x1B[31m title\n\n- A point" + nul + " here\x7F\xC2\x85 [0:05](" +
                               time_link("abcdefghijk", 5000) + ")\n  > \"quoted\x1B[0m words\"\n";

    struct Case {
        const char* source;
        std::expected<fs::path, KeyedText> filed;
        std::vector<std::string> lines;  // lines the note must hold
    } cases[] = {
        {"pasted text",
         write_plain_text_note(vault, "pasted", "pasted.txt",
                               "First \x1B[31mred\x1B[0m line" + nul + " here\x7F.\n\n\x1B\x07\n\nSecond\xC2\x85para\xC2\x9B."),
         {"First [31mred[0m line here.", "Second para."}},
        {"caption segments",
         write_captions_note(vault, fetched),
         {"## Chapter\\[1m one " + markdown_time_link("abcdefghijk", 0),
          markdown_time_link("abcdefghijk", 0) + " segment [2J cleared [31mred[0m text. next line 31m csi"}},
        {"a caption file", write_caption_file_note(vault, timed, "dropped.srt", true),
         {"# Dropped ]0;title file", "0:01 tab and nul del"}},
        {"a model's answer", write_distilled_note(vault, plain_video(), answer, "groq", "m", "en", std::nullopt),
         {"# Model[31m title", "- A point here [0:05](" + time_link("abcdefghijk", 5000) + ")",
          "  > \"quoted[0m words\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        ASSERT_TRUE(c.filed) << c.filed.error().to_string();
        const std::string note = testing::read_file(*c.filed);
        EXPECT_EQ(raw_controls(note), "") << note;
        for (const std::string& line : c.lines) EXPECT_NE(note.find("\n" + line + "\n"), std::string::npos) << line << "\n" << note;
        EXPECT_EQ(note.find("\n\n\n"), std::string::npos) << note;  // no paragraph made of control characters alone
    }

    Transcript only_controls = plain_video();
    only_controls.segments = {{0, nul + "\x1B\x7F"}, {5000, "\xC2\x9B"}};
    EXPECT_EQ(write_captions_note(vault, only_controls).error().key(), "err.notes.captions_empty");
    EXPECT_EQ(write_plain_text_note(vault, "x", "x.txt", "\x1B\x07\n\n\x7F").error().key(), "err.notes.captions_empty");
}

TEST_F(Writers, Refusals) {
    Transcript blank = plain_video();
    blank.segments = {{0, "  "}, {5, "\t"}};
    struct Case {
        std::string vault;
        Transcript transcript;
        std::string key;
    } cases[] = {
        {vault, blank, "err.notes.captions_empty"},
        {"", blank, "err.vault.none_set"},  // the vault comes first
        {"Vault", plain_video(), "err.notes.not_full_path"},
    };
    for (const auto& c : cases) {
        auto filed = write_captions_note(c.vault, c.transcript);
        ASSERT_FALSE(filed);
        EXPECT_EQ(filed.error().key(), c.key);
    }
    Transcript no_segments;
    no_segments.title = "x";
    EXPECT_EQ(write_caption_file_note(vault, no_segments, "x.txt", false).error().key(), "err.notes.captions_empty");
    EXPECT_EQ(write_caption_file_note(vault, blank, "x.srt", true).error().key(), "err.notes.captions_empty");

    // An id from outside that is no video id would be written unquoted and into every link.
    for (std::string id : {"", "abcdefghij", "abc\ntool: x", "abcdefghijk\n", "../../etc/x"}) {
        Transcript t = plain_video();
        t.video_id = id;
        EXPECT_EQ(write_captions_note(vault, t).error().key(), "err.notes.not_a_video") << id;
        EXPECT_EQ(write_distilled_note(vault, t, "x", "groq", "m", "en", std::nullopt).error().key(),
                  "err.notes.not_a_video");
    }
    EXPECT_TRUE(fs::is_empty(vault));

    // A caption language from outside cannot add a line.
    Transcript forged = plain_video();
    forged.language = "en\ntool: Other";
    auto filed = write_captions_note(vault, forged);
    ASSERT_TRUE(filed);
    EXPECT_NE(testing::read_file(*filed).find("\ncaption_language: ?\nauto_generated: false\n"), std::string::npos);
}

}  // namespace
}  // namespace tallowen
