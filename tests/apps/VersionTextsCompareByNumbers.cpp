#include "core/apps/VersionComparison.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using AppUpdates::isNewer;
using AppUpdates::versionNumbers;

TEST(VersionNumbers, AreTheNumberRunsOfTheText) {
    struct Case {
        const char* text;
        std::vector<uint32_t> numbers;
    } cases[] = {
        {"1.01", {1, 1}},
        {"1.0b2", {1, 0, 2}},
        {"Version 2", {2}},
        {"1.2.3 (456)", {1, 2, 3, 456}},
        {"", {}},
        {"beta", {}},
        {"  7  ", {7}},
        {"1-2_3/4", {1, 2, 3, 4}},
        // A run with any number character outside ASCII 0-9 is dropped whole, digits and all.
        {"1.2\u00BD", {1}}, // 2½
        {"2\u00B2.5", {5}}, // 2²
        {"\u0663.4", {4}},  // Arabic-Indic three
        {"\u2167.3", {3}},  // Roman numeral eight
        {"1.\uFF12", {1}},  // fullwidth two
        // A digit with a combining mark is one character whose run no longer reads as ASCII.
        {"1.2\u0301.3", {1, 3}},
        // Only the first nine characters of a run count.
        {"1234567891234", {123456789}},
        {"123456789\u0663", {123456789}}, // the foreign tenth character is cut away first
        {"12345678\u0663", {}},           // the ninth is foreign: dropped
        {"000000000042", {0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(versionNumbers(c.text), c.numbers) << c.text;
    }
}

TEST(VersionComparison, DecidesAtTheFirstDifferingNumber) {
    struct Case {
        const char* candidate;
        const char* reference;
        bool newer;
    } cases[] = {
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"2.0", "2", false},
        {"2", "2.0", false},
        {"2.0.1", "2", true},
        {"2", "2.0.1", false},
        {"1.0b2", "1.0", true},
        {"1.0", "1.0b2", false},
        {"Version 2", "1", true},
        {"1.2.3 (456)", "1.2.3", true},
        {"1.01", "1.1", false},
        // Texts without numbers are neither newer nor older than anything.
        {"", "1", false},
        {"1", "", false},
        {"beta", "0", false},
        {"0", "beta", false},
        {"1.4.2", "1.4.2", false},
        {"123456789012", "123456789999", false},
        {"123456789999", "123456789012", false},
        // Minimum system versions against the running system's text.
        {"10.13", "14.5.0", false},
        {"15.0", "14.5.0", true},
        {"14.5", "14.5.0", false},
        {"14.5.1", "14.5", true},
        // Integers far apart, where a subtraction would overflow.
        {"999999999", "0", true},
        {"0", "999999999", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isNewer(c.candidate, c.reference), c.newer) << c.candidate << " vs " << c.reference;
    }
}

TEST(VersionComparison, ReadsAnyBytesWithoutFailing) {
    // Broken UTF-8 is no number and separates runs like any other character.
    EXPECT_EQ(versionNumbers("1\xff"
                             "2\xc3"),
              (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(isNewer("3\xe2\x82", "2"));
}
