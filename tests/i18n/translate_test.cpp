/*
 * Checks translate on serialized keyed texts: lookup in the given language, fallback to English
 * and then to the bare key, placeholder filling, nested keyed arguments and UTF-8 repair. It also
 * checks translate_key and the fill_template scanner.
 */
#include <gtest/gtest.h>

#include "i18n/catalogs.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

const std::string MARK(KEYED_MARKER);

// Serializes a key with its arguments, each added through with_arg, as callers produce keyed text.
std::string keyed(const std::string& key, std::map<std::string, std::string> args = {}) {
    KeyedText text(key);
    for (auto& [name, value] : args) text.with_arg(name, value);
    return text.to_string();
}

TEST(Translate, TextsThatAreNotKeyedComeBackUnchanged) {
    // The marker alone, the marker before non-JSON, and the marker before a JSON object that is
    // not keyed text all pass through untouched.
    for (std::string text : {std::string(""), std::string("hello"), std::string("ab"), MARK, MARK + "nope",
                             MARK + R"({"k":1})"})
        EXPECT_EQ(translate("en", text), text) << text;
}

TEST(Translate, LooksUpTheLanguageThenEnglishThenTheKey) {
    EXPECT_EQ(translate("fr", keyed("err.language.not_a_code")), "Ce n’est pas un code de langue.");
    EXPECT_EQ(translate("de", keyed("err.language.not_a_code")), "That is not a language code.");
    // An unknown key yields the key itself, and its arguments are dropped.
    EXPECT_EQ(translate("es", keyed("no.such.key", {{"a", "b"}})), "no.such.key");
}

TEST(Translate, FillsPlaceholdersAndLeavesUnknownOnesAlone) {
    EXPECT_EQ(translate("en", keyed("err.config.read", {{"error", "denied"}})), "cannot read config: denied");
    // Placeholders with no matching argument stay as written, braces included.
    EXPECT_EQ(translate("en", keyed("err.status", {{"context", "C"}})), "C {status}: {detail}");
}

TEST(Translate, RendersNestedKeyedTextsInTheSameLanguage) {
    auto inner = keyed("err.config.read", {{"error", "E"}});
    auto outer = keyed("err.transport", {{"context", inner}, {"error", "timed out"}});
    EXPECT_EQ(translate("en", outer), "cannot read config: E: timed out");
    // The inner keyed text is rendered in French too, while the plain argument "timed out" stays
    // as given.
    EXPECT_EQ(translate("fr", outer), "impossible de lire la configuration : E : timed out");
}

TEST(Translate, InvalidUtf8ArgumentsAreRepairedNotFatal) {
    auto text = KeyedText("err.config.read").with_arg("error", "bad \xC3 byte").to_string();
    // The lone lead byte \xC3 becomes U+FFFD (EF BF BD) instead of failing the whole translation.
    EXPECT_EQ(translate("en", text), "cannot read config: bad \xEF\xBF\xBD byte");
}

TEST(Translate, TranslateKeyLeavesPlaceholdersAndFollowsTheCurrentLanguage) {
    EXPECT_EQ(current_language(), "en");
    EXPECT_EQ(translate_key("err.status"), "{context} {status}: {detail}");
    set_current_language("es");
    EXPECT_EQ(translate_key("err.language.not_a_code"), "Eso no es un código de idioma.");
    // Restores English, which the other tests expect.
    set_current_language("en");
}

TEST(Translate, PlaceholderScanning) {
    // Arguments named with a space or hyphen are supplied but never matched, since a name holds
    // only characters like those in a_1. "{a{b}" shows the scan restarting at the next open brace.
    const std::map<std::string, std::string> args = {{"a", "A"}, {"b", "B"}, {"a_1", "X"}, {"a b", "no"}, {"a-b", "no"}};
    struct Case {
        const char* tmpl;
        const char* result;
    } cases[] = {
        {"{a} and {b}", "A and B"},
        {"{a_1}", "X"},
        {"{a{b}", "{aB"},
        {"{a b} {a-b}", "{a b} {a-b}"},
        {"{} {", "{} {"},
        {"}{a}", "}A"},
        {"{missing}", "{missing}"},
        {"no braces", "no braces"},
    };
    for (const auto& c : cases) EXPECT_EQ(fill_template("en", c.tmpl, args), c.result) << c.tmpl;
}

}  // namespace
}  // namespace tallowen
