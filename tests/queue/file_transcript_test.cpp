// Caption files filed through the command as the page calls it, read back
// from the note: each case's paragraphs, led by their times, as the user
// sees them.
#include <gtest/gtest.h>

#include <random>

#include "captions/caption_file.h"
#include "commands/commands.h"
#include "commands/vault_commands.h"
#include "core/opened.h"
#include "core/text.h"
#include "notes/captions_note.h"
#include "support/app_home.h"

namespace tallowen {
namespace {

std::string fixture(const std::string& name) {
    return testing::read_file(std::filesystem::path(TALLOWEN_SOURCE_DIR) / "tests/captions/fixtures" / name);
}

class FileTranscript : public ::testing::Test, protected testing::AppHome {
protected:
    std::filesystem::path vault = home / "Vault";

    void SetUp() override { ASSERT_TRUE(set_vault_dir(store, vault.string())); }

    // Files the text as the page does and answers the whole note.
    std::string file(const std::string& name, const std::string& text) {
        const auto filed = dispatch("file_transcript", {{"name", name}, {"text", text}}, context);
        EXPECT_TRUE(filed) << name << ": " << filed.error();
        return filed ? testing::read_file(vault / filed->get<std::string>()) : std::string();
    }
};

// What follows the italic line: the paragraphs, one block each.
std::string paragraphs_of(const std::string& note) {
    const auto italic = note.find("\n*");
    const auto end = note.find("*\n\n", italic + 2);
    return end == std::string::npos ? note : note.substr(end + 3);
}

TEST_F(FileTranscript, EachSpokenLineOnceAtItsOwnTime) {
    const std::string roll_up = " align:start position:0%\n";
    struct Case {
        std::string name;
        std::string text;
        std::string paragraphs;
    } cases[] = {
        {"roll-up: a line of one blank opens the cue, carried lines go",
         "WEBVTT\n\n00:00:00.000 --> 00:01:00.000" + roll_up + " \nwe planted the\n\n00:01:00.000 --> 00:02:00.000" +
             roll_up + "we planted the\ntomatoes<00:01:30.100><c> early</c>\n\n00:02:00.000 --> 00:02:00.010" +
             roll_up + "tomatoes early\n \n",
         "0:00 we planted the\n\n1:00 tomatoes early\n"},
        {"roll-up as download tools write it", fixture("rollup.vtt"),
         "0:00 we planted the tomatoes early this year and they grew and they grew\n"},
        {"pop-on cues keep a line said twice",
         "1\n00:00:01,000 --> 00:00:02,000\nNo.\n\n2\n00:01:01,000 --> 00:01:02,000\nNo.\n",
         "0:01 No.\n\n1:01 No.\n"},
        {"pop-on fixture", fixture("popon.srt"), "0:01 No. Did you water them? No. No. By the way, 2 < 3 !\n"},
        {"a literal less-than sign",
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nBy the way, 2 < 3 !\n\n00:01:05.000 --> 00:01:06.000\n<i>x</i> <3\n"
         "\n00:03:00.000 --> 00:03:01.000\n<i>so</i> if x<y then\n",
         "0:01 By the way, 2 < 3 !\n\n1:05 x <3\n\n3:00 so if x<y then\n"},
        {"lines of blanks between SubRip cues",
         "1\n00:00:01,000 --> 00:00:02,000\nLegends.\n \n2\n00:01:01,000 --> 00:01:02,000\nTold\nagain.\n\t\n"
         "3\n00:02:01,000 --> 00:02:02,000\nThe end.\n \n",
         "0:01 Legends.\n\n1:01 Told again.\n\n2:01 The end.\n"},
        {"SubRip that scrolls without roll-up settings",
         "1\n00:00:01,000 --> 00:00:02,000\nwe planted the\n\n2\n00:01:01,000 --> 00:01:02,000\nwe planted the\n"
         "tomatoes early\n\n3\n00:02:01,000 --> 00:02:02,000\ntomatoes early\nthis year\n\n"
         "4\n00:03:01,000 --> 00:03:02,000\nthis year\n",
         "0:01 we planted the\n\n1:01 tomatoes early\n\n2:01 this year\n\n3:01 this year\n"},
    };
    for (const auto& c : cases) {
        const std::string name = c.name + ".vtt";
        EXPECT_EQ(paragraphs_of(file(name, c.text)), c.paragraphs) << c.name;
    }
}

// A file opened with the program is read from its bytes, which some Windows
// editors write as UTF-16 with a byte order mark and others begin with the
// UTF-8 mark; the note holds its words and none of the marks.
TEST_F(FileTranscript, AFileSavedAsUtf16OrWithAByteOrderMarkGivesItsWords) {
    const auto utf16 = [](std::string_view mark, std::string_view text, bool little) {
        std::string bytes(mark);
        const auto unit = [&](char32_t u) {
            const char high = char(u >> 8), low = char(u & 0xFF);
            bytes += little ? low : high;
            bytes += little ? high : low;
        };
        for (std::size_t pos = 0; pos < text.size();) {
            const char32_t c = *next_code_point(text, pos);
            if (c < 0x10000) {
                unit(c);
            } else {
                unit(0xD800 + ((c - 0x10000) >> 10));
                unit(0xDC00 + ((c - 0x10000) & 0x3FF));
            }
        }
        return bytes;
    };
    const std::string srt = "1\r\n00:00:01,000 --> 00:00:02,000\r\nCaf\xC3\xA9 \xF0\x9F\x8C\xB1 \xD9\x85\xD8\xB1\r\n\r\n"
                            "2\r\n00:01:01,000 --> 00:01:02,000\r\nTwo\r\n";
    const std::string timed = "0:01 Caf\xC3\xA9 \xF0\x9F\x8C\xB1 \xD9\x85\xD8\xB1\n\n1:01 Two\n";
    struct Case {
        std::string name;
        std::string bytes;
        std::string paragraphs;
    } cases[] = {
        {"little.srt", utf16("\xFF\xFE", srt, true), timed},
        {"big.srt", utf16("\xFE\xFF", srt, false), timed},
        {"wide notes.txt", utf16("\xFF\xFE", "First words.\r\n\r\nSecond.", true), "First words.\n\nSecond.\n"},
        {"marked notes.txt", "\xEF\xBB\xBF" "First words.\n\nSecond.", "First words.\n\nSecond.\n"},
        // A lone surrogate is no character: it reads as U+FFFD, the rest as written.
        {"broken.srt", utf16("\xFF\xFE", "1\n00:00:01,000 --> 00:00:02,000\nA", true) + std::string("\x3D\xD8", 2) +
                           utf16("", " b\n", true),
         "0:01 A\xEF\xBF\xBD b\n"},
    };
    for (const auto& c : cases) {
        testing::write_file(home / c.name, c.bytes);
        const OpenedFile opened = read_opened_file(home / c.name);
        ASSERT_TRUE(opened.readable) << c.name;
        EXPECT_EQ(paragraphs_of(file(opened.name, opened.text)), c.paragraphs) << c.name;
    }
}

// Plain text is filed straight from the text, a paragraph at a time, not
// through a segment per paragraph: the note must be byte for byte the one
// its segments give, through every kind of white space and line end, other
// scripts and broken bytes, and in the shape of millions of one-letter
// paragraphs (here thousands).
TEST_F(FileTranscript, PlainTextGivesTheNoteItsSegmentsWould) {
    const std::vector<std::string> pieces = {
        "a",    "words here", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "\xC3\x89lan", " ",    "\t",
        "\n",   "\n\n",       "\n\n\n",                                   "\r\n",         "\r",   "\xC2\xA0",
        "\xE3\x80\x80", "\xE2\x80\xA8", "\xE2\x80\x8B", "\xC3",           "\xE2\x82",     "\x80", "\xFF",
        "\xC0\xAF",     "\xED\xA0\x80", ".",  "\x1B",  "\x7F",  "\xC2\x9B"};
    std::vector<std::string> texts;
    for (const std::string& letter : {std::string("a\n\n"), std::string("b\r\n\r\n"), std::string(" c \n \n"),
                                      std::string("\xD8\xA8\n\n\n")}) {
        std::string text;
        for (int i = 0; i < 3000; ++i) text += letter;
        texts.push_back(text);
    }
    std::mt19937 random(2026);
    for (int i = 0; i < 60; ++i) {
        std::string text;
        for (std::size_t n = 1 + random() % 300; n > 0; --n) text += pieces[random() % pieces.size()];
        texts.push_back(text);
    }
    texts.push_back(" \n\n\xC2\xA0\r\n\r\n");

    const std::filesystem::path general_vault = home / "General";
    for (std::size_t k = 0; k < texts.size(); ++k) {
        const std::string name = "plain " + std::to_string(k) + ".txt";
        const auto filed = dispatch("file_transcript", {{"name", name}, {"text", texts[k]}}, context);
        const auto parsed = parse_caption_file(name, repair_utf8(texts[k]));
        if (!parsed) {
            ASSERT_FALSE(filed) << k;
            EXPECT_EQ(filed.error(), parsed.error().to_string()) << k;
            continue;
        }
        ASSERT_TRUE(filed) << k << ": " << filed.error();
        ASSERT_FALSE(parsed->timed) << k;
        const auto general = write_caption_file_note(general_vault.string(), parsed->transcript, name, false);
        ASSERT_TRUE(general) << k;
        EXPECT_EQ(testing::read_file(vault / filed->get<std::string>()), testing::read_file(*general)) << k;
    }
}

TEST_F(FileTranscript, ANameWithControlCharactersOrDirectionMarksIsRefused) {
    const std::string vtt = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello\n";
    for (const std::string& name : {std::string("our\r\ngarden talk.vtt"), std::string("garden\x01talk.vtt"),
                                   std::string("garden\ttalk.vtt"), std::string("garden\x1b[2Jtalk.vtt"),
                                   std::string("garden\0talk.vtt", 16), std::string("garden\u202Etxt.vtt")}) {
        auto filed = dispatch("file_transcript", {{"name", name}, {"text", vtt}}, context);
        ASSERT_FALSE(filed) << name;
        EXPECT_EQ(filed.error(), KeyedText("err.capfile.name_control_chars").to_string());
    }
    EXPECT_FALSE(std::filesystem::exists(vault));
    EXPECT_TRUE(app.queue->snapshot().empty());
}

// The page asks whether a caption file is already filed and, when the user
// files it anyway, calls the same command with the same name and text. Each
// filing is a note of its own under the next free name and a done row of its
// own; no filing replaces or changes an earlier note, and the question finds
// the latest note of the file.
TEST_F(FileTranscript, FilingTheSameFileAgainAddsANoteAndLeavesTheEarlierOnes) {
    const std::string text = "1\n00:00:01,000 --> 00:00:02,000\nHello there\n";
    const auto already_filed = [this] {
        return dispatch("filed_note", {{"url", "file:talk.srt"}, {"captions", true}}, context).value();
    };
    EXPECT_EQ(already_filed(), nullptr);

    std::vector<std::string> names;
    std::string first_note;
    for (int i = 0; i < 3; ++i) {
        const auto filed = dispatch("file_transcript", {{"name", "talk.srt"}, {"text", text}}, context);
        ASSERT_TRUE(filed) << i << ": " << filed.error();
        names.push_back(filed->get<std::string>());
        if (i == 0) first_note = testing::read_file(vault / names[0]);
        EXPECT_EQ(already_filed(), names.back()) << i;
        // Filed a while ago, so that the next filing is the newer by its time
        // however coarse the file system's clock.
        testing::set_age(vault / names.back(), 60 * (3 - i));
    }

    ASSERT_TRUE(names[0].ends_with("-talk-captions.md")) << names[0];
    const std::string stem = names[0].substr(0, names[0].size() - 3);
    EXPECT_EQ(names, (std::vector<std::string>{stem + ".md", stem + "-2.md", stem + "-3.md"}));
    EXPECT_EQ(testing::names_in(vault), (std::set<std::string>(names.begin(), names.end())));
    // The same file on the same day gives the same note, written whole each time.
    for (const std::string& name : names) EXPECT_EQ(testing::read_file(vault / name), first_note) << name;
    EXPECT_NE(first_note.find("\nsource_file: \"talk.srt\"\n"), std::string::npos) << first_note;

    const auto rows = app.queue->snapshot();
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].url, "file:talk.srt");
        EXPECT_EQ(rows[i].status, Status::done);
        EXPECT_EQ(rows[i].note_path, (vault / names[i]).string());
        EXPECT_NE(rows[i].id, rows[(i + 1) % rows.size()].id);
    }
    EXPECT_EQ(Queue::load_rows(), rows);
    EXPECT_EQ(already_filed(), names[2]);
    // Only notes that jobs file count towards the rating moment.
    EXPECT_FALSE(std::filesystem::exists(home / "rating.json"));
}

}  // namespace
}  // namespace tallowen
