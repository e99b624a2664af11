// Command marks from the shell integration's reports, on a real engine: exit statuses, the mark
// limit, long commands, jumps between prompts and the last command's output; and output triggers:
// lines across frames, the bounded unfinished line, escapes, the once-a-second limit, characters
// cut between frames, a reply trigger that answers its own echo and a pattern that backtracks
// without end.
#include "Tovik_Welmo/terminal/model/TerminalCommandMarks.hpp"
#include "Tovik_Welmo/terminal/model/TerminalOutputTriggers.hpp"
#include "term/engine/Terminal.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// An engine whose OSC 133 reports go to the marks, as in a pane.
struct MarkedEngine {
    explicit MarkedEngine(int rows = 10, size_t scrollback = 1000) : engine(40, rows, scrollback) {
        engine.registerOscHandler(133, [this](std::string_view p) {
            if (auto f = marks.shellMark(engine, p, now)) {
                finished.push_back(*f);
            }
        });
    }
    // One command as the shell integration reports it: prompt, command line, output, status.
    void command(const std::string& line, const std::string& output, int status = 0) {
        engine.feed("\x1b]133;A\a$ " + line + "\r\n\x1b]133;C;cmdline_url=" + line + "\a" + output +
                    "\x1b]133;D;" + std::to_string(status) + "\a");
    }
    void prompt() { engine.feed("\x1b]133;A\a$ "); }

    term::Terminal engine;
    TerminalCommandMarks marks;
    Clock::time_point now = Clock::time_point{} + 1000s;
    std::vector<TerminalCommandMarks::Finished> finished;
};

} // namespace

TEST(CommandMarks, TheExitStatusIsTheSecondPieceOfTheEndReport) {
    const std::pair<const char*, int64_t> cases[] = {
        {"D;127", 127}, {"D", 0},    {"D;x", 0},     {"D;-1", -1},
        {"D;+5", 5},    {"D;;3", 3}, {"D;12abc", 0}, {"D;99999999999999999999", 0},
    };
    for (const auto& [payload, code] : cases) {
        MarkedEngine m;
        m.engine.feed("\x1b]133;A\a\x1b]133;C\a");
        m.engine.feed(std::string("\x1b]133;") + payload + "\a");
        ASSERT_EQ(m.marks.marks().size(), 1u);
        EXPECT_EQ(m.marks.marks().back().exitCode, code) << payload;
    }
    // An end without a started command changes nothing; so does an unknown letter.
    MarkedEngine m;
    m.engine.feed("\x1b]133;A\a\x1b]133;D;4\a\x1b]133;B\a\x1b]133;\a");
    EXPECT_FALSE(m.marks.marks().back().exitCode);
}

TEST(CommandMarks, APromptAtTheLimitDropsTheOldestMark) {
    MarkedEngine m;
    for (size_t i = 0; i < TerminalCommandMarks::kMaxMarks; ++i) {
        m.marks.setMark(m.engine);
    }
    m.marks.setMark(m.engine); // the proprietary mark ignores the limit
    EXPECT_EQ(m.marks.marks().size(), TerminalCommandMarks::kMaxMarks + 1);
    m.prompt();
    EXPECT_EQ(m.marks.marks().size(), TerminalCommandMarks::kMaxMarks);
    m.prompt();
    EXPECT_EQ(m.marks.marks().size(), TerminalCommandMarks::kMaxMarks);
}

TEST(CommandMarks, OnlyACommandOfTenSecondsOrMoreIsReportedLong) {
    const std::pair<std::chrono::milliseconds, std::optional<TerminalCommandMarks::Finished>> cases[] = {
        {9900ms, std::nullopt},
        {10000ms, TerminalCommandMarks::Finished{2, 10}},
        {75900ms, TerminalCommandMarks::Finished{2, 75}},
    };
    for (const auto& [ran, expected] : cases) {
        MarkedEngine m;
        m.engine.feed("\x1b]133;A\a$ make\r\n\x1b]133;C\a");
        m.now += ran;
        m.engine.feed("\x1b]133;D;2\a");
        EXPECT_EQ(m.finished.empty() ? std::nullopt : std::optional(m.finished.back()), expected)
            << ran.count();
    }
    EXPECT_EQ(TerminalCommandMarks::noticeText(0, 10), "Команда завершилась за 10 с");
    EXPECT_EQ(TerminalCommandMarks::noticeText(127, 12), "Команда завершилась с кодом 127 за 12 с");
    // Plain decimal integers, however long the run.
    EXPECT_EQ(TerminalCommandMarks::noticeText(0, 9999), "Команда завершилась за 9999 с");
    EXPECT_EQ(TerminalCommandMarks::noticeText(0, 10000), "Команда завершилась за 10000 с");
    EXPECT_EQ(TerminalCommandMarks::noticeText(0, 1115995), "Команда завершилась за 1115995 с");
    EXPECT_EQ(TerminalCommandMarks::noticeText(3, 86400), "Команда завершилась с кодом 3 за 86400 с");
    EXPECT_EQ(TerminalCommandMarks::noticeText(-1, 86400), "Команда завершилась с кодом -1 за 86400 с");
}

TEST(CommandMarks, JumpsGoFromPromptToPromptAndStopAtTheEnds) {
    MarkedEngine m(5);
    for (int i = 0; i < 6; ++i) {
        m.command("cmd" + std::to_string(i), "out\r\nout\r\n");
    }
    m.prompt();
    // Prompts stand on rows 0, 3, 6, ... 18; the live screen shows the last.
    auto rowOf = [&](size_t i) { return *m.engine.rowOfLine(*m.marks.marks()[i].prompt); };
    EXPECT_EQ(rowOf(0), 0u);
    EXPECT_EQ(rowOf(6), 18u);
    // The live screen shows rows 14 to 18.
    EXPECT_EQ(m.marks.jumpTarget(m.engine, false), 12u);
    EXPECT_EQ(m.marks.jumpTarget(m.engine, true), 15u);
    m.engine.scrollTo(0);
    EXPECT_FALSE(m.marks.jumpTarget(m.engine, false)) << "already at the oldest prompt";
    EXPECT_EQ(m.marks.jumpTarget(m.engine, true), 3u);
    // The newest prompt at the top of the live screen: nothing further on.
    m.engine.feed("\r\n\r\n\r\n\r\n");
    m.engine.scrollTo(m.engine.screenTop());
    EXPECT_EQ(m.engine.topVisibleRow(), 18u);
    EXPECT_FALSE(m.marks.jumpTarget(m.engine, true)) << "already at the newest prompt";
    EXPECT_EQ(m.marks.jumpTarget(m.engine, false), 15u);
}

TEST(CommandMarks, AMarkWhoseLineLeftTheScrollbackIsSkipped) {
    MarkedEngine m(3, 5);
    m.command("first", "a\r\n");
    for (int i = 0; i < 20; ++i) {
        m.engine.feed("filler\r\n");
    }
    m.command("second", "b\r\n");
    m.prompt();
    EXPECT_FALSE(m.engine.rowOfLine(*m.marks.marks()[0].prompt));
    m.engine.scrollTo(0);
    auto next = m.marks.jumpTarget(m.engine, true);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, *m.engine.rowOfLine(*m.marks.marks()[1].prompt));
}

TEST(CommandMarks, TheLastOutputIsExactlyWhatTheLastFinishedCommandPrinted) {
    MarkedEngine m;
    EXPECT_FALSE(m.marks.lastOutput(m.engine)) << "no finished command yet";
    m.command("echo old", "old\r\n");
    m.command("ls", "alpha\r\nbeta  gamma\r\n");
    m.prompt();
    EXPECT_EQ(m.marks.lastOutput(m.engine), "alpha\nbeta  gamma");
    // A command that printed nothing has empty output, not the prompt's line.
    m.engine.feed("true\r\n\x1b]133;C\a\x1b]133;D;0\a");
    m.prompt();
    EXPECT_EQ(m.marks.lastOutput(m.engine), "");
    // While a command runs, the last finished one is still the one before it.
    m.engine.feed("sleep 5\r\n\x1b]133;C\apartial\r\n");
    EXPECT_EQ(m.marks.lastOutput(m.engine), "");
    m.marks.clear();
    EXPECT_FALSE(m.marks.lastOutput(m.engine));
}

namespace {

TerminalTrigger trigger(std::string id, std::string pattern, std::string action = TriggerAction::notify,
                        std::string parameter = "") {
    return {std::move(id), std::move(pattern), std::move(action), std::move(parameter), true};
}

std::vector<std::string> lines(const std::vector<TerminalOutputTriggers::Firing>& fired) {
    std::vector<std::string> out;
    for (const auto& f : fired) {
        out.push_back(f.trigger.id + ":" + f.line);
    }
    return out;
}

} // namespace

TEST(OutputTriggers, ALineIsTestedOnceWholeEvenWhenItArrivesInPieces) {
    TerminalOutputTriggers t;
    t.setTriggers({trigger("any", ".")});
    Clock::time_point now{};
    EXPECT_TRUE(t.process("abc", now).empty());
    EXPECT_EQ(lines(t.process("def\nxyz", now)), std::vector<std::string>{"any:abcdef"});
    EXPECT_EQ(t.lineBuffer(), "xyz");
}

TEST(OutputTriggers, TheUnfinishedLineKeepsOnlyItsLast4096Characters) {
    TerminalOutputTriggers t;
    t.setTriggers({trigger("x", "x")});
    std::string longLine(5000, 'a');
    for (int i = 0; i < 5000; ++i) {
        longLine += "я";
    }
    t.process(longLine, {});
    EXPECT_EQ(t.lineBuffer().size(), 4096u * 2) << "characters, not bytes";
    EXPECT_EQ(t.lineBuffer().substr(0, 2), "я");
}

TEST(OutputTriggers, EscapesAndCarriageReturnsAreRemovedBeforeMatching) {
    TerminalOutputTriggers t;
    t.setTriggers({trigger("err", "^error: disk$")});
    Clock::time_point now{};
    auto fired = t.process("\x1b[31merror\x1b[0m: \x1b]0;title\adisk\r\n", now);
    EXPECT_EQ(lines(fired), std::vector<std::string>{"err:error: disk"});
    EXPECT_TRUE(t.process("\x1b]2;error: disk\x1b\\\n", now + 5s).empty()) << "text inside a title";
}

TEST(OutputTriggers, ATriggerFiresAtMostOnceASecond) {
    TerminalOutputTriggers t;
    t.setTriggers({trigger("a", "hit"), trigger("b", "hit", TriggerAction::bell)});
    Clock::time_point now{};
    std::string hundred;
    for (int i = 0; i < 100; ++i) {
        hundred += "hit " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(lines(t.process(hundred, now)), (std::vector<std::string>{"a:hit 0", "b:hit 0"}));
    EXPECT_TRUE(t.process("hit\n", now + 999ms).empty());
    EXPECT_EQ(t.process("hit\n", now + 1000ms).size(), 2u);
}

TEST(OutputTriggers, ACharacterCutBetweenFramesIsJoinedNotReplaced) {
    TerminalOutputTriggers t;
    t.setTriggers({trigger("ru", "ошибка")});
    std::string word = "ошибка\n";
    Clock::time_point now{};
    EXPECT_TRUE(t.process(word.substr(0, 3), now).empty());
    EXPECT_EQ(lines(t.process(word.substr(3), now)), std::vector<std::string>{"ru:ошибка"});
    // Bytes that can never be UTF-8 become replacement characters and do not stall the line.
    EXPECT_EQ(lines(t.process("\xff\xfe ошибка\n", now + 2s)),
              std::vector<std::string>{"ru:\xef\xbf\xbd\xef\xbf\xbd ошибка"});
}

TEST(OutputTriggers, DisabledAndUncompilableTriggersAreLeftOut) {
    TerminalOutputTriggers t;
    TerminalTrigger off = trigger("off", "x");
    off.enabled = false;
    t.setTriggers({off, trigger("bad", "(unclosed"), trigger("ok", "x")});
    EXPECT_EQ(t.size(), 1u);
    t.setTriggers({});
    EXPECT_TRUE(t.empty());
    EXPECT_TRUE(t.process("x\n", {}).empty());
}

TEST(OutputTriggers, AReplyTriggerThatKeepsAnsweringIsHeldAfterAFewRounds) {
    TerminalOutputTriggers t;
    t.setTriggers({trigger("yes", "yes", TriggerAction::send, "yes")});
    Clock::time_point now{};
    int sent = 0;
    // Its own echo matches it again, every 1.5 s.
    for (int round = 0; round < 10; ++round) {
        sent += int(t.process("yes\n", now).size());
        now += 1500ms;
    }
    EXPECT_EQ(sent, TerminalOutputTriggers::kMaxSendRounds);
    // After a quiet spell it answers again.
    now += TerminalOutputTriggers::kSendRoundGap;
    EXPECT_EQ(t.process("yes\n", now).size(), 1u);
}

TEST(OutputTriggers, APatternThatBacktracksForeverCostsOneSearchAFrameNotOneALine) {
    TerminalOutputTriggers t;
    // Nested repetition: on a long run of "a" that ends otherwise, every split is tried.
    t.setTriggers({trigger("slow", "^(a|aa)+$"), trigger("done", "^done$")});
    std::string hostile;
    for (int i = 0; i < 40; ++i) {
        hostile += std::string(200, 'a') + "!\n";
    }
    Clock::time_point now{};
    auto fired = t.process(hostile + "done\n", now);
    EXPECT_EQ(t.searchesOutOfTime(), 1u);
    // The other triggers still see every line.
    EXPECT_EQ(lines(fired), std::vector<std::string>{"done:done"});
    // Resting, then searched again; a line it matches quickly still fires.
    t.process(hostile, now + 500ms);
    EXPECT_EQ(t.searchesOutOfTime(), 1u);
    EXPECT_EQ(lines(t.process("aaaa\n", now + 1100ms)), std::vector<std::string>{"slow:aaaa"});
    t.process(hostile, now + 1200ms);
    EXPECT_EQ(t.searchesOutOfTime(), 2u);
}
