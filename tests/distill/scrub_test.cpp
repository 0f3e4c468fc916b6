/*
 * Checks scrub_reply, split_sentences and is_ai_disclaimer against tables of inputs and expected
 * outputs. The table test covers line-ending normalisation, folding of blank-line runs, and
 * removal of sentences in which the reply calls itself an AI. It also covers cases that must stay
 * untouched: lookalike words, quotations and hyphenated words. The sentence test pins where a line
 * splits, and the phrase test runs every listed phrase both inside a sentence and at the head of a
 * reply.
 */
#include "distill/scrub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallowen {
namespace {

TEST(ScrubReply, Table) {
    struct Case {
        const char* name;
        std::string reply;
        std::string scrubbed;
    };
    // A disclaimer sentence goes with the white space after it, and a line whose every sentence
    // goes is dropped whole, as "A\nAs an AI model.Next thing\nB" becoming "A\nB" shows.
    const Case cases[] = {
        {"empty", "", ""},
        {"CR LF read as LF", "A\r\nB\r\n", "A\nB\n"},
        {"a last line keeps its CR", "A\r\nB\r", "A\nB\r"},
        {"blank runs fold to one", "A\n\n\n\nB", "A\n\nB"},
        {"leading blank lines fold to one", "\n\nA", "\nA"},
        {"the blank line that stays keeps its white space", "A\n  \n\t\nB\n", "A\n  \nB\n"},
        {"a disclaimer first sentence goes", "As an AI language model, I cannot watch. The talk covers ovens.",
         "The talk covers ovens."},
        {"a disclaimer last sentence goes, the blank before it too", "The talk covers ovens. I am an AI.",
         "The talk covers ovens."},
        {"case is ignored", "I'M AN AI! Ovens.", "Ovens."},
        {"the typographic apostrophe is not recognised", "I\u2019m an AI. Ovens.", "I\u2019m an AI. Ovens."},
        {"no white space after the dot: one sentence, the line goes", "A\nAs an AI model.Next thing\nB",
         "A\nB"},
        {"every line a disclaimer, ending with a line feed", "I am an AI.\nAs a language model, no.\n", "\n"},
        {"every line a disclaimer", "I am an AI.\nAs a language model, no.", ""},
        {"an untouched line keeps its trailing blanks", "Ovens.  \nI am an AI. Bread.  ", "Ovens.  \nBread."},
        {"a quotation stays", "> I am an AI, said the robot.", "> I am an AI, said the robot."},
        {"a quotation after blanks stays", "   > As an AI model I cannot.", "   > As an AI model I cannot."},
        {"quoted source words stay",
         "- The robot describes itself || QUOTE: and then it said I am an AI model here",
         "- The robot describes itself || QUOTE: and then it said I am an AI model here"},
        {"a whole phrase only: an aid worker stays", "I'm an aid worker. I am an AIDS researcher.",
         "I'm an aid worker. I am an AIDS researcher."},
        {"a phrase inside a longer word stays", "Bias an AI model learns. Ovens.", "Bias an AI model learns. Ovens."},
        {"a phrase with a hyphenated word after it stays", "I am an AI-safety researcher.",
         "I am an AI-safety researcher."},
        {"other scripts end sentences too", "\u0647\u0644 \u0623\u0646\u062A\u061F I am an AI\u3002 Bread",
         "\u0647\u0644 \u0623\u0646\u062A\u061F Bread"},
        {"an ellipsis ends only where white space follows", "Wait... I'm a language model.", "Wait..."},
        {"a number's point ends nothing", "Version 3.5 I am an AI. Bread.", "Bread."},
    };
    // The case name goes into the failure message, so a failing row is known by name rather than
    // by position.
    for (const auto& c : cases) EXPECT_EQ(scrub_reply(c.reply), c.scrubbed) << c.name;
}

TEST(ScrubReply, SentencesSplitAtEndMarksFollowedByWhiteSpace) {
    // Each piece keeps the white space after its end mark, so joining the pieces gives the line
    // back; "a...  b" splits after the first blank, leaving " b" to carry the second.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"One. Two! Three?", {"One. ", "Two! ", "Three?"}},
        {"Pi is 3.14.\tNext", {"Pi is 3.14.\t", "Next"}},
        {"a...  b", {"a... ", " b"}},
        {"No end", {"No end"}},
        {"End.", {"End."}},
    };
    for (const auto& [line, sentences] : cases) {
        const auto split = split_sentences(line);
        // Copying into a vector of strings gives one type to compare with the expected list.
        EXPECT_EQ(std::vector<std::string>(split.begin(), split.end()), sentences) << line;
    }
}

TEST(ScrubReply, EveryPhraseIsRecognised) {
    for (const char* phrase :
         {"I am a large language model", "I'm a large language model", "I am a language model", "I'm a language model",
          "I am an AI", "I'm an AI", "As an AI language model", "As a large language model", "As a language model",
          "As an AI model", "As an AI assistant"}) {
        // Each phrase is first wrapped in other words to show it is found mid-sentence, then put
        // first with a period to show that its sentence and the blank after it go, leaving
        // "Kept.".
        EXPECT_TRUE(is_ai_disclaimer(std::string("Well, ") + phrase + ", sure.")) << phrase;
        EXPECT_EQ(scrub_reply(std::string(phrase) + ". Kept."), "Kept.") << phrase;
    }
}

}  // namespace
}  // namespace tallowen
