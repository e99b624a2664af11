// Listing, reading and typing through a stand-in for the scripting tool: which scripts run, with
// which arguments, and how their output and failures come back.

#include "platform/fake/TempDir.hpp"
#include "term/gateway/ExternalTerminals.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

using namespace welmo;
namespace ext = welmo::ExternalTerminals;

namespace {

// Logs every call as "<app> <kind> -e [argument]...", then answers with <app>-<kind>.out, or fails
// when there is none; <app>-<kind>.sleep makes it wait first.
const char* const kStandIn = R"sh(#!/bin/sh
dir=$(dirname "$0")
case "$2" in *com.googlecode.iterm2*) app=iterm ;; *) app=terminal ;; esac
case "$2" in *"set out"*) kind=list ;; *"write text"*|*"do script"*) kind=type ;; *) kind=read ;; esac
flag=$1
shift 2
{ printf '%s %s %s' "$app" "$kind" "$flag"; for a in "$@"; do printf ' [%s]' "$a"; done; echo; } >> "$dir/calls"
[ -f "$dir/$app-$kind.sleep" ] && sleep "$(cat "$dir/$app-$kind.sleep")"
[ -f "$dir/$app-$kind.out" ] || exit 1
cat "$dir/$app-$kind.out"
)sh";

class ExternalTabs : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(dir / "osascript") << kStandIn;
        std::filesystem::permissions(dir / "osascript", std::filesystem::perms::owner_all);
        scripting.osascript = dir / "osascript";
        scripting.isRunning = [this](std::string_view bundleID) {
            return running.contains(std::string(bundleID));
        };
    }

    void answer(const std::string& file, const std::string& text) { std::ofstream(dir / file) << text; }

    std::vector<std::string> calls() const {
        std::ifstream in(dir / "calls");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    platform::fake::TempDir dir;
    std::set<std::string> running;
    ext::Scripting scripting;
};

} // namespace

TEST_F(ExternalTabs, NothingRunsWhenNeitherApplicationDoes) {
    answer("iterm-list.out", "s\tzsh\t/dev/ttys001\tfalse\n");
    EXPECT_TRUE(ext::list(scripting).empty());
    EXPECT_FALSE(ext::contents("com.apple.Terminal|/dev/ttys001", scripting));
    EXPECT_FALSE(ext::send("com.googlecode.iterm2|s", "ls", scripting));
    EXPECT_TRUE(calls().empty()) << "no script is started for an application that does not run";
}

TEST_F(ExternalTabs, ListingPutsITermFirstAndDropsAFailedApplication) {
    running = {"com.apple.Terminal", "com.googlecode.iterm2"};
    answer("terminal-list.out",
           "/dev/ttys001\t\t/dev/ttys001\tfalse\n/dev/ttys002\tbuild\t/dev/ttys002\ttrue\n");
    answer("iterm-list.out", "w0t0p0:AA\tzsh\t/dev/ttys009\ttrue\n");
    auto all = ext::list(scripting);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0],
              (ExternalSession{"com.googlecode.iterm2|w0t0p0:AA", "iTerm2", "zsh", "/dev/ttys009", true}));
    EXPECT_EQ(all[1], (ExternalSession{"com.apple.Terminal|/dev/ttys001", "Terminal", "/dev/ttys001",
                                       "/dev/ttys001", false}));
    EXPECT_EQ(all[2].name, "build");
    EXPECT_EQ(calls(), (std::vector<std::string>{"iterm list -e", "terminal list -e"}));

    std::filesystem::remove(dir / "iterm-list.out"); // iTerm2's script now fails
    auto rest = ext::list(scripting);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].app, "Terminal");

    running = {"com.apple.Terminal"};
    EXPECT_EQ(ext::list(scripting).size(), 2u);
    EXPECT_EQ(calls().back(), "terminal list -e") << "iTerm2 is not asked when it does not run";
}

TEST_F(ExternalTabs, ReadingPassesTheKeyAndTrimsOnlyOuterNewlines) {
    running = {"com.apple.Terminal", "com.googlecode.iterm2"};
    answer("terminal-read.out", "\n\r\nfirst line\n  second line  \n\n");
    EXPECT_EQ(ext::contents("com.apple.Terminal|/dev/ttys001", scripting), "first line\n  second line  ");
    answer("iterm-read.out", "\tprompt $ \xE2\x80\xA8");
    EXPECT_EQ(ext::contents("|com.googlecode.iterm2|w0t0p0:AA|B", scripting), "\tprompt $ ");
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"terminal read -e [/dev/ttys001]", "iterm read -e [w0t0p0:AA|B]"}));
}

TEST_F(ExternalTabs, ReadingAClosedTabOrABadIdGivesNothing) {
    running = {"com.apple.Terminal", "com.googlecode.iterm2"};
    // No answer file: the stand-in fails like the script's "no such tab".
    EXPECT_FALSE(ext::contents("com.apple.Terminal|/dev/ttys099", scripting));
    for (const char* id : {"com.apple.Terminal|", "com.apple.Terminal", "org.example.Other|k", ""}) {
        EXPECT_FALSE(ext::contents(id, scripting)) << id;
        EXPECT_FALSE(ext::send(id, "ls", scripting)) << id;
    }
    EXPECT_EQ(calls().size(), 1u) << "an id that does not split starts no script";
}

TEST_F(ExternalTabs, TypingCountsOnlyTheScriptsSuccess) {
    running = {"com.apple.Terminal", "com.googlecode.iterm2"};
    answer("iterm-type.out", "ok");
    EXPECT_TRUE(ext::send("com.googlecode.iterm2|w0t0p0:AA", "echo 'hi there'", scripting));
    EXPECT_FALSE(ext::send("com.apple.Terminal|/dev/ttys001", "ls", scripting)) << "Terminal's script failed";
    answer("terminal-type.out", "");
    EXPECT_TRUE(ext::send("com.apple.Terminal|/dev/ttys001", "", scripting))
        << "an empty output is still one";
    EXPECT_EQ(calls(), (std::vector<std::string>{"iterm type -e [w0t0p0:AA] [echo 'hi there']",
                                                 "terminal type -e [/dev/ttys001] [ls]",
                                                 "terminal type -e [/dev/ttys001] []"}));
}

TEST_F(ExternalTabs, AKeyThatTheToolWouldReadAsAnOptionStartsNoScript) {
    // The key comes from a peer and is the first argument after the script: "-e" there would make
    // the tool take the text that follows as more script.
    running = {"com.apple.Terminal", "com.googlecode.iterm2"};
    answer("terminal-read.out", "text");
    answer("terminal-type.out", "ok");
    answer("iterm-type.out", "ok");
    for (const char* id : {"com.apple.Terminal|-e", "com.googlecode.iterm2|-l", "com.apple.Terminal|-"}) {
        EXPECT_FALSE(ext::contents(id, scripting)) << id;
        EXPECT_FALSE(ext::send(id, "do shell script \"id\"", scripting)) << id;
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(ExternalTabs, AScriptPastTheLimitGivesNothing) {
    running = {"com.apple.Terminal"};
    answer("terminal-read.out", "late");
    answer("terminal-read.sleep", "20");
    scripting.limit = std::chrono::milliseconds(300);
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ext::contents("com.apple.Terminal|/dev/ttys001", scripting));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(ExternalTabs, OutputIsDecodedWithReplacementsAndAToolThatCannotStartGivesNothing) {
    EXPECT_EQ(ext::runScript("return 1", {}, scripting), std::nullopt) << "the stand-in has no answer";
    answer("terminal-read.out", "a\xFF"
                                "b\xC3");
    EXPECT_EQ(ext::runScript("return 1", {"x"}, scripting), "a\xEF\xBF\xBD"
                                                            "b\xEF\xBF\xBD");
    scripting.osascript = dir / "missing";
    EXPECT_EQ(ext::runScript("return 1", {}, scripting), std::nullopt);
}

TEST(ExternalTabsHere, NoApplicationHereCarriesTheirIdentifiers) {
    // Linux runs no Terminal or iTerm2 bundle: the listing is empty and nothing is typed.
    EXPECT_FALSE(ext::isApplicationRunning(ext::terminalBundleID));
    EXPECT_FALSE(ext::isApplicationRunning(ext::iTermBundleID));
    EXPECT_TRUE(ext::list().empty());
    EXPECT_FALSE(ext::contents("com.apple.Terminal|/dev/ttys001"));
    EXPECT_FALSE(ext::send("com.googlecode.iterm2|w0t0p0:AA", "ls"));
}
