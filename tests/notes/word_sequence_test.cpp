#include "notes/word_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <random>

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

// Each word against each text: holds_word answers as a look through
// word_sequence does.
void expect_holds_as_read(const std::vector<std::string>& texts, const std::vector<std::string>& words) {
    for (const auto& text : texts) {
        const auto all = word_sequence(text);
        for (const auto& word : words)
            EXPECT_EQ(holds_word(text, word), std::ranges::find(all, word) != all.end()) << text << " / " << word;
    }
}

// holds_word looks only where one letter of the word is written; it must
// answer as a look through every word does.
TEST(HoldsWord, AnswersAsEveryWordWould) {
    const std::vector<std::string> texts = {
        "Don't stop", "x'dont", "'dont", "don’t", "d'o'n't", "KELVIN \u212Aelvin \u212A", "kelvin",
        "\u0130stanbul istanbul", "rates rate rated", "RATES", "prerates rates2 _rates", "é-rates", "rates\u0301",
        "e\u0301rates", "\xFFrates", "ΣΑΣ σας", "", "dont'", "12:40 1240 12,40",
    };
    const std::vector<std::string> words = {"dont", "xdont", "kelvin", "k", "istanbul", "i\xCC\x87stanbul", "rates",
                                            "rate", "prerates", "rates2", "σασ", "σας", "12", "40", "1240", "don"};
    expect_holds_as_read(texts, words);
}

// The same look for words in the page's other languages: Arabic with its
// short vowels and without (two different words), French and Spanish accents
// in either case, composed and decomposed (a combining accent splits a
// word), apostrophes inside words, and words at either end of the text.
TEST(HoldsWord, AnswersAsEveryWordWouldInEveryLanguage) {
    const std::vector<std::string> texts = {
        "المُسْتَشْفَى الكبير", "المستشفى الكبير", "ذهبنا إلى المُسْتَشْفَى", "المُسْتَشْفَى", "والمُسْتَشْفَى.",
        "المُسْتَشْفَىات", "قال: «المُسْتَشْفَى» مغلق", "ال'مُسْتَشْفَى", "المُسْتَشْفَى\u2019", "٣ المُسْتَشْفَى١",
        "Éphémère", "ÉPHÉMÈRE", "éphémère", "e\u0301phe\u0301me\u0300re", "E\u0301PHÉMÈRE", "l'éphémère",
        "l’Éphémère", "éphé'mère", "éphémères", "« éphémère »", "aéphémère",
        "Murciélago", "MURCIÉLAGO", "murcie\u0301lago", "¿murciélago?", "murciélagos", "pingüino PINGÜINO", "pinguino",
        "Quetzalcoatl", "QUETZALCOATL", "quetzal-coatl", "quetzalcoatl's", "xquetzalcoatl", "q'uetzalcoatl",
        "\xFFéphémère", "éphémère\xFF", "\xD9المُسْتَشْفَى", "\xC3", "", "ΣΑΣ σας",
    };
    const std::vector<std::string> words = {
        "المُسْتَشْفَى", "المستشفى", "الكبير", "مغلق", "المُسْتَشْفَىات", "والمُسْتَشْفَى", "٣", "المُسْتَشْفَى١",
        "éphémère", "e", "phe", "me", "re", "léphémère", "éphémères", "lephemere", "ephemere",
        "murciélago", "murcie", "lago", "pingüino", "pinguino",
        "quetzalcoatl", "quetzal", "coatl", "quetzalcoatls", "σασ", "σας",
    };
    expect_holds_as_read(texts, words);
}

// Texts put together from pieces that try the look's edges (other cases of
// a letter, letters whose lower case is two characters, apostrophes, marks,
// bytes that are no character), and every word they hold, and words near
// them: the look answers as a read of every word does.
TEST(HoldsWord, AnswersAsEveryWordWouldOnMixedTexts) {
    const std::vector<std::string> pieces = {
        "a", "A", "e", "É", "é", "e\u0301", "k", "K", "\u212A", "i", "I", "\u0130", "\u0307", "s", "S", "σ", "Σ", "ς",
        "ا", "ل", "م", "\u064E", "\u0651", "ü", "Ü", "ñ", "Ñ", "ß", "ẞ", "ǅ", "ǆ", "1", "١", "'", "\u2019", " ", "-", ".",
        "\n", "\xFF", "\xC3", "\xD9", "\xE2\x80",
    };
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int length = 1 + static_cast<int>(random() % 14);
        for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
        std::string other;
        for (int i = 0; i < 1 + static_cast<int>(random() % 5); ++i) other += pieces[random() % pieces.size()];
        const auto all = word_sequence(text);
        std::vector<std::string> words = all;
        for (const auto& word : word_sequence(other)) words.push_back(word);
        for (const auto& word : all)
            if (word.size() > 1) words.push_back(word.substr(1)), words.push_back(word.substr(0, word.size() - 1));
        for (const auto& word : words)
            ASSERT_EQ(holds_word(text, word), std::ranges::find(all, word) != all.end()) << text << " / " << word;
    }
}

}  // namespace
}  // namespace tallowen
