/*
 * Checks how the interface language is chosen. Shipped localizations are matched against the
 * user's languages, and the user's languages are read from the locale environment variables.
 */
#include "Tovik_Welmo/common/model/Localized.hpp"
#include "tests/common/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

using namespace welmo;

// Matching ignores the region part, so en_GB finds en and ru_UA finds ru. When nothing matches,
// the first shipped tag is used. With nothing shipped the result is empty, yet uiIsRussian still
// reports true.
TEST(UiLanguage, PreferredLocalizationsFollowTheUser) {
    using Tags = std::vector<std::string>;
    struct Case {
        Tags shipped;
        Tags wanted;
        Tags preferred;
        bool russian;
    } cases[] = {
        // Only Russian ships: every user gets it.
        {{"ru"}, {"en_US", "de"}, {"ru"}, true},
        {{"ru"}, {}, {"ru"}, true},
        {{"ru"}, {"ru_RU"}, {"ru"}, true},
        // With English shipped too, the user's order decides.
        {{"ru", "en"}, {"en_GB", "ru"}, {"en", "ru"}, false},
        {{"ru", "en"}, {"fr", "ru_UA"}, {"ru"}, true},
        {{"en", "ru"}, {"ja"}, {"en"}, false},
        {{}, {"en"}, {}, true},
    };
    for (const auto& c : cases) {
        auto preferred = preferredLocalizations(c.shipped, c.wanted);
        EXPECT_EQ(preferred, c.preferred);
        EXPECT_EQ(uiIsRussian(preferred), c.russian);
    }
}

// The colon-separated LANGUAGE list comes first and an empty LC_ALL is skipped. Once LANGUAGE and
// LC_MESSAGES are gone, LANG gives its language with the encoding cut off.
TEST(UiLanguage, UserLanguagesFromTheEnvironment) {
    test_common::ScopedEnvironment environment;
    ::setenv("LANGUAGE", "de_DE:fr", 1);
    ::setenv("LC_ALL", "", 1);
    ::setenv("LC_MESSAGES", "C", 1);
    ::setenv("LANG", "ru_RU.UTF-8", 1);
    // LC_MESSAGES wins over LANG even when it names no language.
    EXPECT_EQ(userLanguages(), (std::vector<std::string>{"de_DE", "fr"}));
    ::unsetenv("LANGUAGE");
    ::unsetenv("LC_MESSAGES");
    EXPECT_EQ(userLanguages(), (std::vector<std::string>{"ru_RU"}));
    ::setenv("LANG", "POSIX", 1);
    // "POSIX", like "C", names no language, so the list is empty.
    EXPECT_TRUE(userLanguages().empty());
}
