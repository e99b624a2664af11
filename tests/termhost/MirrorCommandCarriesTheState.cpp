// "termctl mirror" prints the snapshot a window gets when it attaches: that snapshot and what the
// program writes after it leave the window's engine as the program's stream alone leaves it, and
// a restored screen hands none of its old program's state to the new shell under the banner.
#include "core/common/ChildProcess.hpp"
#include "term/host/TermHost.hpp"
#include "term/mirror/ScreenMirror.hpp"
#include "tests/term/SnapshotStateCases.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using snapshot_cases::sameState;
using snapshot_cases::stateOf;

namespace {

std::string streamState(std::string_view bytes) {
    term::Terminal t(80, 24, 2000);
    t.feed(bytes);
    return stateOf(t);
}

TEST(MirrorCommand, SnapshotAndWhatFollowsDrawAsTheStreamAlone) {
    for (const auto& c : snapshot_cases::cases()) {
        std::string whole;
        for (bool bytewise : {false, true}) {
            std::vector<std::string> args{"mirror", "80x24"};
            if (bytewise) {
                args.insert(args.end(), {"--chunk", "1"});
            }
            ChildSpec spec{TERMCTL, args};
            spec.input = c.prefix;
            spec.timeout = std::chrono::seconds(30);
            auto r = runChild(spec);
            ASSERT_TRUE(r.succeeded()) << c.name;
            if (bytewise) {
                EXPECT_EQ(r.output, whole) << c.name << ": one byte at a time";
            } else {
                whole = r.output;
            }
        }
        EXPECT_TRUE(sameState(streamState(whole + c.rest), streamState(c.prefix + c.rest))) << c.name;
    }
}

TEST(MirrorCommand, ARestoredScreenLeavesTheNewShellAFreshTerminal) {
    // A program had set every kind of state when the host saved its screen.
    term::ScreenMirror mirror(80, 24, 2000);
    mirror.terminal->feed("old text\r\n\x1b[2;20r\x1b[?6h\x1b[3;5H\x1b"
                          "7\x1b[?1h\x1b=\x1b[?2004h\x1b[?1002h"
                          "\x1b[?1006h\x1b[?1004h\x1b[?25l\x1b[?5h\x1b[?7l\x1b[4h\x1b[20h\x1b[?12h\x1b[6 q"
                          "\x1b[3g\x1b[7G\x1bH\x1b[3;5H\x1b)0\x0e\x1b(0\x1b[1;41mlqk");
    std::string restored = TermHost::restoredScreen(mirror.snapshot(1000), "B", 80);

    term::Terminal shell(80, 24, 2000);
    shell.feed(restored);
    shell.feed("$ ls");
    term::Terminal fresh(80, 24, 2000);
    std::string state = stateOf(shell);
    // Only the rows and the cursor differ from a fresh terminal's state.
    std::string rest = state.substr(state.find("\ncursor ") + 1);
    std::string freshState = stateOf(fresh);
    std::string freshRest = freshState.substr(freshState.find("\ncursor ") + 1);
    EXPECT_TRUE(sameState(rest.substr(rest.find('\n') + 1), freshRest.substr(freshRest.find('\n') + 1)));
    EXPECT_EQ(shell.lineText(0), "old text");
    EXPECT_EQ(shell.lineText(3), "    \xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90");
    EXPECT_EQ(shell.lineText(4), "B ──");
    EXPECT_EQ(shell.lineText(5), "$ ls");
    EXPECT_EQ(shell.line(5)->cell(0).attribute(), term::Attribute{});
}

} // namespace
