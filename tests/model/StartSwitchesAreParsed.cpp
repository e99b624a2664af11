#include "Tovik_Welmo/shell/model/StartSwitches.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace std::chrono_literals;
using Ending = StartSwitches::Ending;
using Deferred = StartSwitches::Deferred;
using Kind = Deferred::Kind;

TEST(StartSwitches, OrderValuesAndDelays) {
    struct Case {
        std::vector<std::string> args;
        Ending ending;
        std::string folder;
        std::vector<Deferred> deferred;
    } cases[] = {
        {{"app"}, Ending::none, "", {}},
        {{"app", "--render"}, Ending::missingValue, "", {}},
        {{"app", "--render", "/tmp/out", "--dark"}, Ending::render, "/tmp/out", {}},
        {{"app", "--add-mac"}, Ending::missingValue, "", {}},
        {{"app", "--attach-terminal"}, Ending::missingValue, "", {}},
        {{"app", "--fan-helper-ping", "--new-terminal"}, Ending::fanHelperPing, "", {}},
        {{"app", "--fan-helper-ping", "--fan-helper-register"}, Ending::fanHelperRegister, "", {}},
        {{"app", "--fan-helper-reinstall", "--render", "x"}, Ending::fanHelperReinstall, "", {}},
        {{"app", "--my-macs", "--new-terminal"},
         Ending::none,
         "",
         {{Kind::newTerminal, "", 1000ms}, {Kind::myMacs, "", 1500ms}}},
        {{"app", "--attach-terminal", "s1", "--add-mac", " link ", "--attach-terminal", "s2"},
         Ending::none,
         "",
         {{Kind::addMac, " link ", 1000ms}, {Kind::attachTerminal, "s1", 1000ms}}},
        // The program path counts as an element; matching is exact and case-sensitive.
        {{"--my-macs"}, Ending::none, "", {{Kind::myMacs, "", 1500ms}}},
        {{"app", "--New-Terminal", "--my-macs=1", "-render", "x"}, Ending::unknown, "", {}},
        // A switch where the value should be is no value: it was read both as the link and as a
        // switch of its own.
        {{"app", "--add-mac", "--my-macs"}, Ending::missingValue, "", {}},
    };
    for (const auto& c : cases) {
        auto s = StartSwitches::parse(c.args);
        std::string args;
        for (const auto& a : c.args) {
            args += a + " ";
        }
        EXPECT_EQ(s.ending, c.ending) << args;
        EXPECT_EQ(s.renderFolder, c.folder) << args;
        EXPECT_EQ(s.deferred, c.deferred) << args;
    }
}

TEST(StartSwitches, HelpVersionAndUnknownSwitchesEndBeforeAnythingElse) {
    struct Case {
        std::vector<std::string> args;
        Ending ending;
        std::string unknown;
    } cases[] = {
        {{"app", "--help"}, Ending::help, ""},
        {{"app", "-h", "--new-terminal"}, Ending::help, ""},
        {{"app", "--version", "--fan-helper-ping"}, Ending::version, ""},
        {{"app", "--help", "--version"}, Ending::help, ""},
        // Unknown beats everything, so a typo is never handed to a running copy.
        {{"app", "--new-terminal", "--bogus", "--help"}, Ending::unknown, "--bogus"},
        {{"app", "--render=x"}, Ending::unknown, "--render=x"},
        {{"app", "-x"}, Ending::unknown, "-x"},
        // Values are no switches, Qt's own switches are known, a bare word or "-" is no switch.
        {{"app", "--attach-terminal", "--bogus"}, Ending::none, ""},
        {{"app", "--add-mac", "-"}, Ending::none, ""},
        {{"app", "-platform", "offscreen", "-style", "-fusion"}, Ending::none, ""},
        {{"app", "word", "-"}, Ending::none, ""},
        {{"app", "--render", "/tmp/out", "--dark"}, Ending::render, ""},
        // A switch of this program without its value ends as an unknown one does, whichever it is
        // and wherever the other switches stand.
        {{"app", "--my-macs", "--render"}, Ending::missingValue, "--render"},
        {{"app", "--add-mac"}, Ending::missingValue, "--add-mac"},
        {{"app", "--render", "x", "--attach-terminal"}, Ending::missingValue, "--attach-terminal"},
        {{"app", "--fan-helper-ping", "--render"}, Ending::missingValue, "--render"},
        // Followed by a switch, it has no value either: the switch is not taken for a folder, a
        // link or a session, nor acted on as well.
        {{"app", "--render", "--dark"}, Ending::missingValue, "--render"},
        {{"app", "--render", "--my-macs", "x"}, Ending::missingValue, "--render"},
        {{"app", "--add-mac", "--render", "x"}, Ending::missingValue, "--add-mac"},
        {{"app", "--attach-terminal", "--new-terminal"}, Ending::missingValue, "--attach-terminal"},
        {{"app", "--add-mac", "-platform", "offscreen"}, Ending::missingValue, "--add-mac"},
        {{"app", "--add-mac", "--render"}, Ending::missingValue, "--add-mac"},
    };
    for (const auto& c : cases) {
        auto s = StartSwitches::parse(c.args);
        EXPECT_EQ(s.ending, c.ending) << c.args[1];
        EXPECT_EQ(s.unknownSwitch, c.unknown) << c.args[1];
    }
}

TEST(StartSwitches, TheAddMacLinkComesFromStandardInputAFileOrInPlace) {
    using Source = StartSwitches::LinkSource;
    const std::pair<std::string, Source> cases[] = {
        {"-", Source::standardInput},
        {" -\n", Source::standardInput},
        {"tovikwelmo://pair?v=1&id=a&name=b&key=c&code=d", Source::argument},
        {" TovikWelmo://pair?id=a\n", Source::argument},
        {"tovikwelmo:pair", Source::argument},
        {"https://example.com/pair", Source::argument},
        {"link.txt", Source::file},
        {"/home/me/Downloads/pair link", Source::file},
        {"./tovikwelmo", Source::file},
        {"--", Source::file},
    };
    for (const auto& [value, source] : cases) {
        EXPECT_EQ(StartSwitches::linkSource(value), source) << value;
    }
    const std::pair<std::string, std::string> lines[] = {
        {"tovikwelmo://pair?id=a\n", "tovikwelmo://pair?id=a"},
        {"tovikwelmo://pair?id=a\r\nsecond line\n", "tovikwelmo://pair?id=a"},
        {"no line end", "no line end"},
        {"", ""},
        {"\n", ""},
    };
    for (const auto& [text, line] : lines) {
        EXPECT_EQ(StartSwitches::firstLine(text), line) << text;
    }
}
