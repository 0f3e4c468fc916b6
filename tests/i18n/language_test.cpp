/*
 * Checks how the UI language is chosen. pick_language tries a stored choice, then the system tags,
 * then English. tags_from_locale_names and system_languages turn locale settings into those tags,
 * and apply_ui_language also sets the process-wide current language.
 */
#include "i18n/language.h"

#include <gtest/gtest.h>

#include "i18n/catalogs.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

using Tags = std::vector<std::string>;

// The stored choice is trimmed and lowercased, but it must name a language whole. System tags are
// cut to their language part. So "fr_FR" stored falls through to the system tags, while "fr_FR"
// from the system gives "fr". "de" is not accepted, so the next candidate wins.
TEST(PickLanguage, StoredChoiceThenSystemTagsThenEnglish) {
    struct Case {
        const char* requested;
        Tags system;
        const char* pick;
    } cases[] = {
        {"", {"fr-FR", "en-US"}, "fr"},
        {"", {"de-DE", "es-MX"}, "es"},
        {"", {"de-DE"}, "en"},
        {"", {}, "en"},
        {"AR", {"fr"}, "ar"},
        {" es ", {"fr"}, "es"},
        {"fr-ca", {}, "en"},  // a stored choice is only tried whole
        {"fr_FR", {"ar"}, "ar"},
        {"de", {"es"}, "es"},
        {"", {"fr_FR"}, "fr"},
        {"", {" ES "}, "es"},
        {"", {"zh-Hant-TW", "AR-EG"}, "ar"},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_language(c.requested, c.system), c.pick) << c.requested;
}

TEST(SystemLanguages, LocaleNamesBecomeTags) {
    Tags names = {"fr_FR.UTF-8@euro", "fr_FR.UTF-8", "fr_FR@euro", "fr_FR", "fr.UTF-8", "fr", "C", "POSIX", "en_US"};
    // Encoding and modifier suffixes are dropped and underscores become hyphens. Repeats keep
    // their first place, and C and POSIX yield nothing.
    EXPECT_EQ(tags_from_locale_names(names), (Tags{"fr-FR", "fr", "en-US"}));
    EXPECT_TRUE(tags_from_locale_names(Tags{"C", "POSIX", "C.UTF-8"}).empty());
}

class SystemEnvironment : public ::testing::Test {
protected:
    testing::ScopedEnv all{"LC_ALL", std::nullopt};
    testing::ScopedEnv messages{"LC_MESSAGES", std::nullopt};
};

TEST_F(SystemEnvironment, LangAloneGivesRegionThenLanguage) {
    testing::ScopedEnv language("LANGUAGE", std::nullopt);
    testing::ScopedEnv lang("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(system_languages(), (Tags{"fr-FR", "fr"}));
    EXPECT_EQ(pick_language("", system_languages()), "fr");
}

TEST_F(SystemEnvironment, LanguageListComesFirst) {
    testing::ScopedEnv language("LANGUAGE", "ar:fr");
    testing::ScopedEnv lang("LANG", "fr_FR.UTF-8");
    // LANGUAGE replaces LANG entirely, so no "fr-FR" appears.
    EXPECT_EQ(system_languages(), (Tags{"ar", "fr"}));
    EXPECT_EQ(apply_ui_language(""), "ar");
    EXPECT_EQ(current_language(), "ar");
    // The current language is shared state; other tests expect English.
    set_current_language("en");
}

}  // namespace
}  // namespace tallowen
