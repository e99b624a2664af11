/*
 * Checks that the number texts ignore the C locale and round as stated, and that UUID strings are
 * upper-case version-four and differ. formatFixed must match printf's "%.*f". printf rounds the
 * stored binary value, so ties that are truly exact go to even. roundHalfAwayFromZero instead
 * pushes a tie outward. The locale test switches the process-wide C locale, and a guard puts it
 * back when the test ends.
 */
#include "core/common/Numbers.hpp"
#include "core/common/Uuid.hpp"
#include "tests/common/ScopedProcessState.hpp"

#include <clocale>
#include <cstdio>
#include <gtest/gtest.h>
#include <regex>
#include <set>

using namespace welmo;

TEST(Numbers, FixedTextsMatchPrintf) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        // 12.35 and 0.15 are stored a hair below the half; 17.25 is an exact tie and goes to even.
        {12.34, 1, "12.3"}, {12.35, 1, "12.3"},
        {0.15, 1, "0.1"},   {17.25, 1, "17.2"},
        {17.75, 1, "17.8"}, {2.675, 2, "2.67"},
        {0.04, 1, "0.0"},   {-0.04, 1, "0.0"},
        {9.96, 1, "10.0"},  {1e20, 0, "100000000000000000000"},
        {16.0, 1, "16.0"},
    };
    for (const auto& c : cases) {
        // formatFixed is held to the listed text first, so -0.04 at one decimal must give 0.0,
        // with no sign.
        EXPECT_EQ(formatFixed(c.value, c.decimals), c.text) << c.value;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", c.decimals, c.value);
        // printf writes -0.04 at one decimal as -0.0, which formatFixed does not do. That one
        // printf text is skipped, and every other must match byte for byte.
        if (std::string(buf) != "-0.0") {
            EXPECT_EQ(formatFixed(c.value, c.decimals), buf) << c.value;
        }
    }
}

TEST(Numbers, RoundHalfAwayFromZero) {
    struct Case {
        double value;
        int decimals;
        double rounded;
    } cases[] = {
        {2.5, 0, 3.0},    {-2.5, 0, -3.0},    {0.5, 0, 1.0},     {12.34, 1, 12.3},
        {12.25, 1, 12.3}, {-12.25, 1, -12.3}, {99.95, 1, 100.0},
    };
    for (const auto& c : cases) {
        // Ties go outward here: 12.25 at one decimal gives 12.3, while formatFixed gives 17.2 for
        // the exact tie 17.25.
        EXPECT_DOUBLE_EQ(roundHalfAwayFromZero(c.value, c.decimals), c.rounded) << c.value;
    }
}

TEST(Numbers, TextsIgnoreTheLocale) {
    // setlocale changes the whole process, so the guard restores the locale it finds for the tests
    // that follow.
    test_common::ScopedLocale locale;
    const char* locales[] = {"ru_RU.UTF-8", "de_DE.UTF-8", "C.UTF-8"};
    for (const char* l : locales) {
        std::setlocale(LC_ALL, l); // a missing locale leaves "C": the check still holds
        EXPECT_EQ(formatFixed(3.25, 2), "3.25");
        EXPECT_EQ(formatShortest(0.5), "0.5");
        // A whole number keeps its ".0" and is never put in exponent form.
        EXPECT_EQ(formatShortestWithPoint(1700000000.0), "1700000000.0");
        EXPECT_EQ(formatShortestWithPoint(1.5), "1.5");
    }
}

TEST(Uuid, UpperCaseVersionFourAndFresh) {
    std::set<std::string> seen;
    // The third group must start with 4 and the fourth with 8, 9, A or B. Lower-case hex fails the
    // match.
    std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    for (int i = 0; i < 200; ++i) {
        auto u = uuidString();
        EXPECT_TRUE(std::regex_match(u, form)) << u;
        seen.insert(u);
    }
    // The set only grows on new strings, so 200 entries means no repeat in 200 calls.
    EXPECT_EQ(seen.size(), 200u);
}
