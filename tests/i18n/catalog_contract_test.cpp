// The four catalogs as they stand in the source tree: a broken catalog fails
// here, never at a user's start.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/json.h"
#include "i18n/catalogs.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

using Catalog = std::map<std::string, std::string>;

// Order matters: the last test compares this vector with catalog_codes() element by element.
const std::vector<std::string> LANGUAGES = {"ar", "en", "es", "fr"};
const std::set<std::string> CATEGORIES = {"zero", "one", "two", "few", "many", "other"};
// The plural categories each language's catalog must supply for every plural family, no more and
// no fewer.
const std::map<std::string, std::set<std::string>> PLURAL_CATEGORIES = {
    {"ar", {"zero", "one", "two", "few", "many", "other"}},
    {"en", {"one", "other"}},
    {"es", {"one", "many", "other"}},
    {"fr", {"one", "many", "other"}},
};

// Reads src/i18n/<code>.json from the source tree; a parse failure or a non-string value is
// reported as a test failure and skipped, so a broken catalog yields an empty or partial map
// instead of stopping the run.
Catalog load(const std::string& code) {
    auto bytes = testing::read_file(std::filesystem::path(TALLOWEN_SOURCE_DIR) / "src/i18n" / (code + ".json"));
    auto value = read_json(bytes);
    EXPECT_TRUE(value) << code << ": " << (value ? "" : value.error());
    Catalog catalog;
    if (!value) return catalog;
    EXPECT_TRUE(value->is_object()) << code;
    for (auto& [key, text] : value->items()) {
        EXPECT_TRUE(text.is_string()) << code << " " << key;
        if (text.is_string()) catalog[key] = text.get<std::string>();
    }
    return catalog;
}

// Collects the text between each '{' and the next '}' as a name; a '{' with no later '}' adds
// nothing, and repeats count once, so "{n} of {n}" gives just n.
std::set<std::string> placeholders(const std::string& tmpl) {
    std::set<std::string> names;
    for (std::size_t open = tmpl.find('{'); open != std::string::npos; open = tmpl.find('{', open + 1)) {
        auto close = tmpl.find('}', open);
        if (close != std::string::npos) names.insert(tmpl.substr(open + 1, close - open - 1));
    }
    return names;
}

// "search.count.one" -> "search.count" when it is a plural member.
std::optional<std::string> plural_base(const std::string& key, const Catalog& english) {
    // A key is a plural member only when its last segment is a category and English has that
    // family's .other form; "search.count.one" gives "search.count" when "search.count.other"
    // exists, and otherwise the key stays plain.
    auto dot = key.rfind('.');
    if (dot == std::string::npos || !CATEGORIES.contains(key.substr(dot + 1))) return std::nullopt;
    std::string base = key.substr(0, dot);
    if (!english.contains(base + ".other")) return std::nullopt;
    return base;
}

class Catalogs : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& code : LANGUAGES) catalogs[code] = load(code);
    }
    std::map<std::string, Catalog> catalogs;
};

// Plural members collapse to their family name, so Arabic's six forms and English's two compare
// equal as one key.
TEST_F(Catalogs, EveryLanguageHoldsTheSameKeysApartFromPluralMembers) {
    const Catalog& english = catalogs["en"];
    auto plain_keys = [&](const Catalog& catalog) {
        std::set<std::string> keys;
        for (const auto& [key, _] : catalog)
            keys.insert(plural_base(key, english).value_or(key));
        return keys;
    };
    for (const auto& code : LANGUAGES) EXPECT_EQ(plain_keys(catalogs[code]), plain_keys(english)) << code;
}

TEST_F(Catalogs, PluralFamiliesHaveTheirLanguagesCategories) {
    const Catalog& english = catalogs["en"];
    std::set<std::string> families;
    for (const auto& [key, _] : english)
        if (auto base = plural_base(key, english)) families.insert(*base);
    // Families come from English alone, and each language must have exactly its own categories for
    // every one of them.
    for (const auto& code : LANGUAGES)
        for (const auto& family : families) {
            std::set<std::string> present;
            for (const auto& category : CATEGORIES)
                if (catalogs[code].contains(family + "." + category)) present.insert(category);
            EXPECT_EQ(present, PLURAL_CATEGORIES.at(code)) << code << " " << family;
        }
}

TEST_F(Catalogs, PlaceholdersMatchEnglish) {
    const Catalog& english = catalogs["en"];
    for (const auto& code : LANGUAGES)
        for (const auto& [key, text] : catalogs[code]) {
            if (auto base = plural_base(key, english)) {
                // A plural form may spell its number out ("one", "two"), but
                // carries every other placeholder of the English family.
                auto wanted = placeholders(english.at(*base + ".other"));
                auto have = placeholders(text);
                have.insert("n");
                wanted.insert("n");
                EXPECT_EQ(have, wanted) << code << " " << key;
                continue;
            }
            // ASSERT ends the test at the first key that English lacks.
            ASSERT_TRUE(english.contains(key)) << code << " " << key;
            EXPECT_EQ(placeholders(text), placeholders(english.at(key))) << code << " " << key;
        }
}

TEST_F(Catalogs, PlaceholderNamesAreWellFormedAndBracesBalanced) {
    for (const auto& code : LANGUAGES)
        for (const auto& [key, text] : catalogs[code]) {
            for (const auto& name : placeholders(text)) {
                EXPECT_FALSE(name.empty()) << code << " " << key;
                EXPECT_TRUE(std::ranges::all_of(name, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
                    << code << " " << key << " {" << name << "}";
            }
            // Counting braces catches a stray one that placeholders() would pass over.
            EXPECT_EQ(std::ranges::count(text, '{'), std::ranges::count(text, '}')) << code << " " << key;
        }
}

// meta.dir and meta.native_name must hold each language's writing direction and its name in its
// own script.
TEST_F(Catalogs, DirectionAndNativeNames) {
    const std::map<std::string, std::pair<std::string, std::string>> meta = {
        {"ar", {"rtl", "العربية"}}, {"en", {"ltr", "English"}}, {"es", {"ltr", "Español"}}, {"fr", {"ltr", "Français"}}};
    for (const auto& code : LANGUAGES) {
        EXPECT_EQ(catalogs[code]["meta.dir"], meta.at(code).first) << code;
        EXPECT_EQ(catalogs[code]["meta.native_name"], meta.at(code).second) << code;
    }
}

// Only brace-free texts are checked, since each key is translated here with no values to fill in.
TEST_F(Catalogs, TheProgramBuildsTheSameFourCatalogs) {
    EXPECT_EQ(catalog_codes(), LANGUAGES);
    for (const auto& code : LANGUAGES)
        for (const auto& [key, text] : catalogs[code])
            if (text.find('{') == std::string::npos) {
                EXPECT_EQ(translate(code, KeyedText(key).to_string()), text) << code << " " << key;
            }
}

}  // namespace
}  // namespace tallowen
