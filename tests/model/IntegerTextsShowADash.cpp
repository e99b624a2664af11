#include "Tovik_Welmo/common/model/NumberTexts.hpp"

#include <gtest/gtest.h>
#include <limits>

using namespace welmo;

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
