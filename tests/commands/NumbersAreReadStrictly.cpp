// Whole numbers, numbers and words of a fixed set on the command line: the whole text or nothing.

#include "tools/common/Arguments.hpp"

#include <gtest/gtest.h>
#include <limits>

using namespace welmo;

// Only an optional minus and decimal digits are read. Leading zeros are allowed ("007" is 7), and
// the int64 limits are exact, so one past the maximum fails instead of wrapping. The last row is
// built with length 2 so it keeps its NUL byte, and a parser that stopped at the NUL would wrongly
// accept "1".
TEST(ArgumentNumbers, WholeNumbersAreTheWholeTextOrNothing) {
    const std::vector<std::pair<std::string, std::optional<int64_t>>> rows = {
        {"0", 0},
        {"42", 42},
        {"-7", -7},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"12abc", std::nullopt},
        {"-", std::nullopt},
        {std::string("1\0", 2), std::nullopt},
    };
    for (const auto& [text, expected] : rows) {
        // The text is quoted in the failure message so that empty rows, rows with spaces and rows
        // with a NUL can be told apart.
        EXPECT_EQ(cli::parseInteger(text), expected) << '"' << text << '"';
    }
}

// A dot may open or close the number and an exponent is allowed. NaN, the infinities, a value
// beyond the range of double such as 1e400, hexadecimal floats, a plus sign, a decimal comma and a
// unit suffix all fail.
TEST(ArgumentNumbers, NumbersAreFiniteDecimalsAndNothingElse) {
    const std::vector<std::pair<std::string, std::optional<double>>> rows = {
        {"0", 0.0},
        {"0.5", 0.5},
        {"-2.25", -2.25},
        {"1e3", 1000.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"1e400", std::nullopt},
        {"0x1p3", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1,5", std::nullopt},
        {"1s", std::nullopt},
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(cli::parseNumber(text), expected) << '"' << text << '"';
    }
}

// Each row's call must throw UsageError with exactly that text. With one bound given, the message
// says "at least". An integer lower bound at int64's minimum yields "at most", while -1e300 still
// counts as a bound and is printed as -1e+300.
TEST(ArgumentNumbers, RangesAndChoicesAreNamedInTheError) {
    const std::vector<std::tuple<std::function<void()>, std::string>> rows = {
        {[] { cli::numberArgument("61", "--interval", 0, 60); },
         "--interval must be from 0 to 60, not \"61\""},
        {[] { cli::numberArgument("-0.5", "--interval", 0); }, "--interval must be at least 0, not \"-0.5\""},
        {[] { cli::numberArgument("1e3", "--ratio", -1e300, 0.5); },
         "--ratio must be from -1e+300 to 0.5, not \"1e3\""},
        {[] { cli::integerArgument("0", "PID", 1); }, "PID must be at least 1, not \"0\""},
        {[] { cli::integerArgument("5", "--depth", std::numeric_limits<int64_t>::min(), 4); },
         "--depth must be at most 4, not \"5\""},
        {[] { cli::integerArgument("many", "--depth", 0, 4); },
         "--depth must be a whole number, not \"many\""},
        {[] { cli::numberArgument("soon", "--timeout", 0); }, "--timeout must be a number, not \"soon\""},
        {[] {
             // Choices match case-sensitively and are listed in the order given.
             cli::choiceArgument("Connect", "ACTION", {"status", "connect", "disconnect"});
         },
         "ACTION must be one of status, connect, disconnect, not \"Connect\""},
        {[] { cli::choiceArgument("", "ACTION", {"status"}); }, "ACTION must be one of status, not \"\""},
    };
    for (const auto& [call, message] : rows) {
        try {
            call();
            // This is reached only when the call returned; an exception of another type escapes
            // the try and ends the test.
            ADD_FAILURE() << "accepted: " << message;
        } catch (const cli::UsageError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // Both bounds are inclusive, and choiceArgument returns the matched text.
    EXPECT_EQ(cli::numberArgument("60", "--interval", 0, 60), 60.0);
    EXPECT_EQ(cli::integerArgument("1", "PID", 1), 1);
    EXPECT_EQ(cli::choiceArgument("connect", "ACTION", {"status", "connect"}), "connect");
}
