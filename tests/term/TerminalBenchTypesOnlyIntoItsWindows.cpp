// The terminal window bench types its lines into, and counts the memory of, one terminal's
// windows at a time: those of its own process and class, shown, and not the application's main
// window or a notice it floats beside them; never the windows the other terminals put on the same
// display.
#include "bench/term-window/Windows.hpp"

#include <gtest/gtest.h>

using termbench::TerminalKind;
using termbench::terminalWindows;
using termbench::WindowFacts;

namespace {

constexpr long kAppPid = 4100;
constexpr long kXtermPid = 4200;
constexpr long kStPid = 4300;

// The display as the bench sees it with the application's windows opened between the peers'.
const std::vector<WindowFacts> kBenchDisplay = {
    {11, kXtermPid, "XTerm", "bash", true},
    {12, kAppPid, "Tovik Welmo", "Tovik Welmo", true}, // the main window, with no tray to live in
    {13, kAppPid, "Tovik Welmo", "bash", true},
    {14, kStPid, "st-256color", "st", true},
    {15, kAppPid, "Tovik Welmo", "vim notes.txt", true},
    {16, kAppPid, "Tovik Welmo", "bash", false}, // not mapped yet
    {17, -1, "Tovik Welmo", "bash", true},       // gives no process
    {18, kAppPid, "Other", "bash", true},
    {19, kXtermPid + 1, "XTerm", "bash", true},
    {20, kAppPid, "Tovik Welmo", "", true},
    {21, kAppPid, "Tovik Welmo", "", true, false}, // the low-disk notice: untitled, a utility window
};

struct WindowCase {
    const char* what;
    long pid;
    TerminalKind kind;
    std::vector<unsigned long> want;
};

} // namespace

TEST(TerminalBenchWindows, OnlyTheTerminalsOwnWindowsAreChosen) {
    const WindowCase cases[] = {
        {"the application's terminal windows, in display order",
         kAppPid,
         {"Tovik Welmo", "Tovik Welmo"},
         {13, 15, 20}},
        {"one xterm's window, not another xterm's", kXtermPid, {"XTerm"}, {11}},
        {"st's window", kStPid, {"st-256color"}, {14}},
        {"a class the process does not show", kStPid, {"XTerm"}, {}},
        {"a process with no window", 9999, {"Tovik Welmo", "Tovik Welmo"}, {}},
        {"no process: never the windows that give none", -1, {"Tovik Welmo", "Tovik Welmo"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminalWindows(kBenchDisplay, c.pid, c.kind), c.want) << c.what;
    }
}
