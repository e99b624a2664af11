/*
 * Tests platform::linuxfs::parseStat on lines shaped like the kernel's per-process stat file.
 * Fixed cases put parentheses, blanks, line feeds and non-text bytes in the name, and others cut,
 * damage or overflow the fields. A comparison against plainParse runs over 20000 random lines, and
 * a last test covers the argument-area fields, which depend on the flags. The expectations show
 * which fields are optional, and so absent on bad input, and which fall back to 0.
 */
#include "platform/linux/StatLine.hpp"

#include <charconv>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace welmo;

using platform::linuxfs::parseStat;
using platform::linuxfs::StatLine;

namespace {

// A line as the kernel writes it, fields 3 to 28 after the name, with `tail` for the rest.
std::string line(const std::string& name, const std::string& fields3to28,
                 const std::string& tail = " 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n") {
    // Field 1 is always 4242, and the default tail adds fields 29 to 42.
    return "4242 (" + name + ") " + fields3to28 + tail;
}

// state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime cutime cstime
// priority nice threads itrealvalue starttime vsize rss rsslim startcode endcode startstack
const std::string kFields = "S 17 4242 4242 0 -1 4194560 1001 0 7 0 250 40 0 0 20 0 3 0 9876 "
                            "123456789 321 18446744073709551615 4096 8192 140000000";

} // namespace

// The name ends at the last ")": whatever a program calls itself, the numbers after it are read
// from the right place.
TEST(StatLines, TheNameEndsAtTheLastParenthesis) {
    const struct Case {
        const char* what;
        std::string name;
    } cases[] = {
        {"plain", "bash"},
        {"spaces", "Web Content"},
        {"parentheses", "a) b (c"},
        {"a fake tail inside", "x) Z 99 1 1 0 -1 0 0 0 0 0 88 88 ("},
        {"a line feed", "two\nlines"},
        {"empty", ""},
        {"digits only", "1 2 3"},
        {"a kernel worker", "kworker/u16:2-events_unbound"},
        {"only a closing parenthesis", ")"},
        {"bytes that are no text", std::string("\xff\xfe\0z", 4)},
    };
    for (const auto& c : cases) {
        const std::string text = line(c.name, kFields);
        auto s = parseStat(text);
        ASSERT_TRUE(s) << c.what;
        // The name must come back byte for byte, a line feed or a NUL included.
        EXPECT_EQ(s->comm, c.name) << c.what;
        EXPECT_EQ(s->state, 'S') << c.what;
        EXPECT_EQ(s->ppid, 17) << c.what;
        EXPECT_EQ(s->flags, 4194560u) << c.what;
        EXPECT_EQ(s->minorFaults, 1001u) << c.what;
        EXPECT_EQ(s->majorFaults, 7u) << c.what;
        EXPECT_EQ(s->userTicks, 250u) << c.what;
        EXPECT_EQ(s->systemTicks, 40u) << c.what;
        EXPECT_EQ(s->threads, 3u) << c.what;
        EXPECT_EQ(s->startTicks, 9876u) << c.what;
        EXPECT_EQ(s->virtualBytes, 123456789u) << c.what;
        EXPECT_EQ(s->residentPages, 321u) << c.what;
        EXPECT_EQ(s->startCode, 4096u) << c.what;
        EXPECT_EQ(s->endCode, 8192u) << c.what;
        EXPECT_EQ(s->startStack, 140000000u) << c.what;
    }
}

// A line cut short or damaged gives what it holds: a field that is missing or no number is absent
// where the record has it optional, else 0; nothing at all without a name in parentheses.
TEST(StatLines, ShortDamagedAndHugeFields) {
    // "18446744073709551615"; over is one more than that.
    const auto max = std::to_string(UINT64_MAX);
    const std::string over = "18446744073709551616";
    const struct Case {
        const char* what;
        std::string text;
        std::function<void(const std::optional<StatLine>&)> check;
    } cases[] = {
        {"empty", "", [](const auto& s) { EXPECT_FALSE(s); }},
        {"no name", "4242 S 1 2 3", [](const auto& s) { EXPECT_FALSE(s); }},
        {"no closing parenthesis", "4242 (cut", [](const auto& s) { EXPECT_FALSE(s); }},
        {"parentheses the wrong way round", "4242 )x( S 1", [](const auto& s) { EXPECT_FALSE(s); }},
        {"ends after the name", "4242 (x)",
         [](const auto& s) {
             // A name alone is a result: state is 0, and the optional fields are absent.
             ASSERT_TRUE(s);
             EXPECT_EQ(s->comm, "x");
             EXPECT_EQ(s->state, 0);
             EXPECT_FALSE(s->ppid);
             EXPECT_FALSE(s->startTicks);
         }},
        {"ends after the state, with blanks", "4242 (x) R  \n",
         [](const auto& s) {
             ASSERT_TRUE(s);
             EXPECT_EQ(s->state, 'R');
             EXPECT_FALSE(s->ppid);
         }},
        {"cut before the start time", "4242 (x) S 1 1 1 0 -1 64 5 0 6 0 7 8 0 0 20 0 1 0",
         [](const auto& s) {
             ASSERT_TRUE(s);
             EXPECT_EQ(s->ppid, 1);
             EXPECT_EQ(s->flags, 64u);
             EXPECT_EQ(s->userTicks, 7u);
             EXPECT_EQ(s->systemTicks, 8u);
             EXPECT_EQ(s->threads, 1u);
             EXPECT_FALSE(s->startTicks);
             EXPECT_EQ(s->virtualBytes, 0u);
         }},
        {"cut inside a number", "4242 (x) S 1 1 1 0 -1 64 5 0 6 0 7 8 0 0 20 0 1 0 12",
         [](const auto& s) {
             ASSERT_TRUE(s);
             EXPECT_EQ(s->startTicks, 12u);
             EXPECT_EQ(s->virtualBytes, 0u);
         }},
        {"largest numbers",
         line("x", "S 2147483647 1 1 0 -1 " + max + " " + max + " 0 " + max + " 0 " + max + " " + max +
                       " 0 0 20 0 " + max + " 0 " + max + " " + max + " " + max + " 0 " + max + " " + max +
                       " " + max),
         [max](const auto& s) {
             ASSERT_TRUE(s);
             EXPECT_EQ(s->ppid, INT32_MAX);
             EXPECT_EQ(s->flags, UINT64_MAX);
             EXPECT_EQ(s->userTicks, UINT64_MAX);
             EXPECT_EQ(s->startTicks, UINT64_MAX);
             EXPECT_EQ(s->virtualBytes, UINT64_MAX);
             EXPECT_EQ(s->startStack, UINT64_MAX);
         }},
        {"one past the largest",
         line("x", "S 2147483648 1 1 0 -1 " + over + " 1 0 1 0 " + over + " " + over + " 0 0 20 0 1 0 " +
                       over + " " + over + " 1 0 1 1 " + over),
         [](const auto& s) {
             ASSERT_TRUE(s);
             EXPECT_FALSE(s->ppid);
             EXPECT_EQ(s->flags, 0u);
             EXPECT_FALSE(s->userTicks);
             EXPECT_FALSE(s->systemTicks);
             EXPECT_FALSE(s->startTicks);
             EXPECT_EQ(s->virtualBytes, 0u);
             EXPECT_EQ(s->startStack, 0u);
         }},
        {"far too many digits", line("x", "S 1 1 1 0 -1 0 0 0 0 0 " + std::string(400, '9') + " 1"),
         [](const auto& s) {
             ASSERT_TRUE(s);
             EXPECT_FALSE(s->userTicks);
             EXPECT_EQ(s->systemTicks, 1u);
         }},
        {"signed parents", line("x", "S -2147483648 1 1 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 5 0 0 0 0 0 0"),
         [](const auto& s) {
             ASSERT_TRUE(s);
             EXPECT_EQ(s->ppid, INT32_MIN);
         }},
        {"a parent below the smallest", line("x", "S -2147483649 1"),
         [](const auto& s) { EXPECT_FALSE(s->ppid); }},
        {"a lone minus", line("x", "S - 1"), [](const auto& s) { EXPECT_FALSE(s->ppid); }},
        {"signs and letters", line("x", "S +5 1 1 0 -1 12a 0 0 0 0 -1 0x10 0 0 20 0 1 0 5"),
         [](const auto& s) {
             ASSERT_TRUE(s);
             EXPECT_FALSE(s->ppid);
             EXPECT_EQ(s->flags, 0u);
             EXPECT_FALSE(s->userTicks);
             EXPECT_FALSE(s->systemTicks);
             EXPECT_EQ(s->startTicks, 5u);
         }},
        {"a tab is part of a field", line("x", "S 1\t2 1"), [](const auto& s) { EXPECT_FALSE(s->ppid); }},
        {"a state of two letters", line("x", "SS 1"),
         [](const auto& s) {
             // A two-letter state gives 0 but still counts as field 3, so ppid is read from the
             // next field.
             EXPECT_EQ(s->state, 0);
             EXPECT_EQ(s->ppid, 1);
         }},
        {"runs of blanks and line feeds between fields",
         "4242 (x)  Z \n 3   3 3 0 -1 64 5 0 6 0 7 8 0 0 20 0 1 0 99\n\n",
         [](const auto& s) {
             ASSERT_TRUE(s);
             EXPECT_EQ(s->state, 'Z');
             EXPECT_EQ(s->ppid, 3);
             EXPECT_EQ(s->startTicks, 99u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.check(parseStat(c.text));
    }
}

namespace {

// The line taken apart the plain way: split at blanks and line feeds after the last ")", each
// field converted alone.
std::optional<StatLine> plainParse(std::string_view text) {
    auto open = text.find('(');
    auto close = text.rfind(')');
    // Missing "(" or ")", or a last ")" before the first "(", gives no result, just as parseStat
    // is expected to.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    StatLine out;
    // The name runs from the first "(" to the last ")", with both excluded.
    out.comm = text.substr(open + 1, close - open - 1);
    std::vector<std::string_view> fields;
    size_t i = close + 1;
    // Runs of separators are skipped, so empty fields are never recorded.
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) {
            ++i;
        }
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\n') {
            ++i;
        }
        if (i > start) {
            fields.push_back(text.substr(start, i - start));
        }
    }
    // Field numbers start at 3 (the state), so field n is fields[n - 3], and a field past the end
    // reads as empty.
    auto at = [&](size_t n) { return n - 3 < fields.size() ? fields[n - 3] : std::string_view(); };
    // from_chars into uint64_t refuses a sign or overflow, and the whole field must be used, so
    // "12a" gives nothing.
    auto num = [&](size_t n) -> std::optional<uint64_t> {
        auto s = at(n);
        uint64_t v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return ec == std::errc() && p == s.data() + s.size() && !s.empty() ? std::optional(v) : std::nullopt;
    };
    // Any state other than one character gives 0.
    out.state = at(3).size() == 1 ? at(3)[0] : 0;
    int32_t ppid = 0;
    auto s = at(4);
    // Parsed as int32_t, so a leading minus is allowed, but 2147483648 and -2147483649 are out of
    // range and leave ppid absent.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), ppid);
    if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) {
        out.ppid = ppid;
    }
    out.flags = num(9).value_or(0);
    out.minorFaults = num(10).value_or(0);
    out.majorFaults = num(12).value_or(0);
    // userTicks, systemTicks and startTicks stay optional; every other number below falls back to
    // 0.
    out.userTicks = num(14);
    out.systemTicks = num(15);
    out.threads = num(20).value_or(0);
    out.startTicks = num(22);
    out.virtualBytes = num(23).value_or(0);
    out.residentPages = num(24).value_or(0);
    out.startCode = num(26).value_or(0);
    out.endCode = num(27).value_or(0);
    out.startStack = num(28).value_or(0);
    return out;
}

} // namespace

// Lines of random pieces (names with parentheses and blanks, signs, letters, numbers of any
// length, lines cut anywhere) read as the plain way reads them.
TEST(StatLines, AgreeWithThePlainWayOnRandomLines) {
    // A fixed seed, so every run tries the same lines.
    std::mt19937 random(39);
    const std::string pieces[] = {" ",
                                  "  ",
                                  "\n",
                                  "(",
                                  ")",
                                  "-",
                                  "+",
                                  "0",
                                  "7",
                                  "42",
                                  "x",
                                  "\t",
                                  "18446744073709551615",
                                  "18446744073709551616",
                                  "2147483648",
                                  "S",
                                  "Z"};
    for (int round = 0; round < 20000; ++round) {
        // The pieces may add more parentheses before the line's own, so where the name ends
        // varies.
        std::string text = "1 (";
        const int count = int(random() % 90);
        for (int i = 0; i < count; ++i) {
            text += pieces[random() % std::size(pieces)];
        }
        const std::string whole = line("n", kFields);
        // A prefix of 0 to all of the line's bytes, so it is cut anywhere, even before its ")" or
        // not at all.
        text += whole.substr(0, random() % (whole.size() + 1));
        auto ours = parseStat(text);
        auto plain = plainParse(text);
        // Whether a line parses at all must agree before any field is compared.
        ASSERT_EQ(ours.has_value(), plain.has_value()) << text;
        if (!ours) {
            continue;
        }
        ASSERT_EQ(ours->comm, plain->comm) << text;
        ASSERT_EQ(ours->state, plain->state) << text;
        ASSERT_EQ(ours->ppid, plain->ppid) << text;
        ASSERT_EQ(ours->flags, plain->flags) << text;
        ASSERT_EQ(ours->minorFaults, plain->minorFaults) << text;
        ASSERT_EQ(ours->majorFaults, plain->majorFaults) << text;
        ASSERT_EQ(ours->userTicks, plain->userTicks) << text;
        ASSERT_EQ(ours->systemTicks, plain->systemTicks) << text;
        ASSERT_EQ(ours->threads, plain->threads) << text;
        ASSERT_EQ(ours->startTicks, plain->startTicks) << text;
        ASSERT_EQ(ours->virtualBytes, plain->virtualBytes) << text;
        ASSERT_EQ(ours->residentPages, plain->residentPages) << text;
        ASSERT_EQ(ours->startCode, plain->startCode) << text;
        ASSERT_EQ(ours->endCode, plain->endCode) << text;
        // argStart to envEnd are not compared, since plainParse does not fill them.
        ASSERT_EQ(ours->startStack, plain->startStack) << text;
    }
}

// Where the arguments and the environment lie (fields 48 to 51) is read for a process laid out
// without randomization, where the addresses of its program do not tell one program from the next,
// and left at 0 for the others and the kernel's own threads; a line cut short gives what it has.
TEST(StatLines, TheArgumentAreaOnlyWhereTheLayoutIsFixed) {
    // Fields 29 to 52: kstkesp … start_brk, arg_start arg_end env_start env_end, exit_code.
    const std::string tail = " 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0 4000 5000 6000 7001 7050 7050 7100 0\n";
    // 4194560, the flags the other tests use, is 0x00400100, the flags of the "laid out at random"
    // row below, so their argument fields stay 0.
    const auto fields = [](uint64_t flags) {
        return "S 17 4242 4242 0 -1 " + std::to_string(flags) +
               " 1001 0 7 0 250 40 0 0 20 0 3 0 9876 123456789 321 18446744073709551615 4096 8192 140000000";
    };
    const struct Case {
        const char* what;
        uint64_t flags;
        std::string tail;
        uint64_t area[4];
    } cases[] = {
        {"laid out fixed", 0x00000100, tail, {7001, 7050, 7050, 7100}},
        {"laid out at random", 0x00400100, tail, {0, 0, 0, 0}},
        {"a kernel thread", 0x00200040, tail, {0, 0, 0, 0}},
        {"cut after the arguments",
         0x00000100,
         " 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0 4000 5000 6000 7001 7050",
         {7001, 7050, 0, 0}},
        {"cut before them", 0x00000100, " 0 0 0", {0, 0, 0, 0}},
        {"damaged",
         0x00000100,
         " 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0 4000 5000 6000 7x01 7050 7050 7100 0\n",
         {0, 7050, 7050, 7100}},
    };
    for (const auto& c : cases) {
        auto s = parseStat(line("sh", fields(c.flags), c.tail));
        ASSERT_TRUE(s) << c.what;
        // The flags never affect the fields before the area.
        EXPECT_EQ(s->startStack, 140000000u) << c.what;
        EXPECT_EQ(s->argStart, c.area[0]) << c.what;
        EXPECT_EQ(s->argEnd, c.area[1]) << c.what;
        EXPECT_EQ(s->envStart, c.area[2]) << c.what;
        EXPECT_EQ(s->envEnd, c.area[3]) << c.what;
    }
}
