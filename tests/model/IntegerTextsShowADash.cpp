/*
 * Tests three number-to-text helpers. integerText turns a double into whole digits by rounding or
 * truncating, and shows a dash when no 64-bit integer can hold the result. decimalText prints a
 * fixed count of decimals with a comma. groupedInteger prints 64-bit counts split into threes by
 * no-break spaces once they reach five digits.
 */
#include "Tovik_Welmo/common/model/NumberTexts.hpp"

#include <gtest/gtest.h>
#include <limits>

using namespace welmo;

// Rounding goes half away from zero: 12.5 gives 13 and -12.5 gives -13. A result that lands on
// zero prints "0" with no minus sign, whether it was rounded from -0.4 or truncated from -0.9.
TEST(IntegerTexts, WholeNumbersOrADash) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        ToInteger how;
        const char* text;
    } cases[] = {
        {12.5, ToInteger::rounded, "13"},
        {-12.5, ToInteger::rounded, "-13"},
        {12.9, ToInteger::truncated, "12"},
        {-12.9, ToInteger::truncated, "-12"},
        {-0.4, ToInteger::rounded, "0"},
        {-0.9, ToInteger::truncated, "0"},
        {nan, ToInteger::rounded, "—"},
        {inf, ToInteger::truncated, "—"},
        {-inf, ToInteger::rounded, "—"},
        // The edges of the 64-bit range: -2^63 fits, 2^63 does not.
        {-9223372036854775808.0, ToInteger::truncated, "-9223372036854775808"},
        {9223372036854775808.0, ToInteger::truncated, "—"},
        {9223372036854774784.0, ToInteger::rounded, "9223372036854774784"},
        {1e300, ToInteger::rounded, "—"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(integerText(c.value, c.how), c.text) << c.value;
    }
}

// As Russian writes them, whatever the locale: a decimal comma, and long whole parts in groups of
// three held by no-break spaces.
TEST(IntegerTexts, DecimalsTakeACommaAndLongNumbersAreGrouped) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {2.5, 1, "2,5"},
        {0.04, 1, "0,0"},
        {-0.04, 1, "0,0"},
        {-1.25, 2, "-1,25"},
        {1023.96, 1, "1024,0"},
        {12345.6, 1, "12\u00a0345,6"},
        {-1115995, 0, "-1\u00a0115\u00a0995"},
        {1e6, 0, "1\u00a0000\u00a0000"},
        {nan, 1, "—"},
    };
    // Negative values that round to zero print "0,0", not "-0,0". 1023.96 at one decimal carries
    // into "1024,0", which stays ungrouped because four whole digits are never split.
    for (const auto& c : cases) {
        EXPECT_EQ(decimalText(c.value, c.decimals), c.text) << c.value;
    }
    // Grouping starts at five digits, so 9999 stays whole while 10000 becomes "10 000". INT64_MIN,
    // whose magnitude has no positive int64, is still grouped in full.
    struct Count {
        int64_t value;
        const char* text;
    } counts[] = {
        {0, "0"},
        {9999, "9999"},
        {10000, "10\u00a0000"},
        {1115995, "1\u00a0115\u00a0995"},
        {-123456, "-123\u00a0456"},
        {INT64_MIN, "-9\u00a0223\u00a0372\u00a0036\u00a0854\u00a0775\u00a0808"},
    };
    for (const auto& c : counts) {
        EXPECT_EQ(groupedInteger(c.value), c.text) << c.value;
    }
}
