#include "notes/word_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>

namespace tallowen {
namespace {

using Words = std::vector<std::string>;

TEST(WordSequence, LettersAndNumbersOfEveryScriptLowerCased) {
    struct Case {
        std::string text;
        Words words;
    } cases[] = {
        {"Hello, World!", {"hello", "world"}},
        {"don't DON’T", {"dont", "dont"}},
        {"'quoted'", {"quoted"}},
        {"rate-limited_x", {"rate", "limited", "x"}},
        {"3.5 ²½ x²", {"3", "5", "²½", "x²"}},
        {"ΟΔΥΣΣΕΥΣ", {"οδυσσευσ"}},            // capital sigma is always small sigma
        {"ΣΑΣ σας", {"σασ", "σας"}},           // a final sigma already small stays
        {"İstanbul", {"i\xCC\x87stanbul"}},    // full mapping: i with a combining dot above
        {"ǅemal", {"ǆemal"}},
        {"ＡＢＣ１２３", {"ａｂｃ１２３"}},
        {"مرحبا بالعالم ١٢٣", {"مرحبا", "بالعالم", "١٢٣"}},
        {"東京タワー", {"東京タワー"}},          // prolonged sound mark is Alphabetic
        {"हिन्दी", {"हिन", "दी"}},              // vowel signs are Alphabetic, the virama is not
        {"e\xCC\x81t\xC3\xA9", {"e", "t\xC3\xA9"}},  // a combining acute is not: it splits
        {"Ⅻ chapter", {"ⅻ", "chapter"}},      // a letter number
        {"tab\there\u00A0nbsp", {"tab", "here", "nbsp"}},
        {"bad\xFFsplit", {"bad", "split"}},
        {"", {}},
        {"!?", {}},
        {"\xF0\x9D\x90\x80\xF0\x9D\x90\x81", {"\xF0\x9D\x90\x80\xF0\x9D\x90\x81"}},  // math bold A, B: no lower case
    };
    for (const auto& c : cases) EXPECT_EQ(word_sequence(c.text), c.words) << c.text;
}

TEST(WordSequence, TheProcessLocaleDoesNotMatter) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "tr_TR.UTF-8")) GTEST_SKIP() << "no Turkish locale";
    EXPECT_EQ(word_sequence("TITLE"), Words{"title"});
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(WordReader, StreamsTheSameWords) {
    const std::string text = "One, TWO; don't — ΣΑΣ";
    Words read;
    WordReader reader(text);
    while (auto word = reader.next()) read.emplace_back(*word);
    EXPECT_EQ(read, word_sequence(text));
}

// holds_word looks only where an ASCII word can begin; it must answer as a
// look through every word does.
TEST(HoldsWord, AnswersAsEveryWordWould) {
    const std::vector<std::string> texts = {
        "Don't stop", "x'dont", "'dont", "don’t", "d'o'n't", "KELVIN \u212Aelvin \u212A", "kelvin",
        "\u0130stanbul istanbul", "rates rate rated", "RATES", "prerates rates2 _rates", "é-rates", "rates\u0301",
        "e\u0301rates", "\xFFrates", "ΣΑΣ σας", "", "dont'", "12:40 1240 12,40",
    };
    const std::vector<std::string> words = {"dont", "xdont", "kelvin", "k", "istanbul", "i\xCC\x87stanbul", "rates",
                                            "rate", "prerates", "rates2", "σασ", "σας", "12", "40", "1240", "don"};
    for (const auto& text : texts) {
        const auto all = word_sequence(text);
        for (const auto& word : words)
            EXPECT_EQ(holds_word(text, word), std::ranges::find(all, word) != all.end()) << text << " / " << word;
    }
}

}  // namespace
}  // namespace tallowen
