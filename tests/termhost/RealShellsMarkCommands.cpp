// Real bash and zsh with the integration scripts, on real pseudo-terminals of a host: the marks
// they print, and the finished commands the host reports from them.

#include "HostTestSupport.hpp"
#include "term/host/TermSessionStore.hpp"
#include "term/shell/ShellIntegration.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace welmo;
using namespace welmo::hosttest;
using welmo::TermHost;
using welmo::TermMessage;

namespace {

size_t count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

std::string firstExisting(std::initializer_list<const char*> paths) {
    for (const char* p : paths) {
        if (::access(p, X_OK) == 0) {
            return p;
        }
    }
    return "";
}

struct RealShell : HostFixture {
    std::mutex mutex;
    std::vector<TermHost::CommandFinished> finished;
    std::unique_ptr<TestClient> c;
    std::string id;

    explicit RealShell(const std::string& shell) : HostFixture(false) {
        // The shells read their startup files from this home, never the tester's.
        ::setenv("HOME", home().c_str(), 1);
        ::unsetenv("ZDOTDIR");
        ::unsetenv("PROMPT_COMMAND");
        ::setenv("HOSTNAME", "box", 1);
        host->shell = shell;
        host->onCommandFinished = [this](const TermHost::CommandFinished& f) {
            std::lock_guard lock(mutex);
            finished.push_back(f);
        };
    }
    void start() {
        host->start();
        c = client();
        id = create(*c);
        ASSERT_TRUE(c->waitForOutput(id, "\x1b]133;A\x07")) << c->output(id);
    }
    // Types a line and waits for the prompt after it.
    std::string run(const std::string& line) {
        size_t prompts = count(c->output(id), "\x1b]133;A\x07");
        c->sendInput(id, line + "\r");
        eventually([&] { return count(c->output(id), "\x1b]133;A\x07") > prompts; });
        return c->output(id);
    }
    std::vector<TermHost::CommandFinished> reports() {
        std::lock_guard lock(mutex);
        return finished;
    }
    void writeHomeFile(const std::string& name, const std::string& content) {
        std::ofstream(home() + "/" + name) << content;
    }
};

// A started zsh whose home has a .zshenv and .zshrc; null (the test skipped) without zsh.
std::unique_ptr<RealShell> startZsh(const std::function<void()>& before = {}) {
    std::string zsh = firstExisting({"/bin/zsh", "/usr/bin/zsh"});
    if (zsh.empty()) {
        return nullptr;
    }
    auto s = std::make_unique<RealShell>(zsh);
    if (before) {
        before();
    }
    s->writeHomeFile(".zshenv", "export FROM_HOME_ZSHENV=1\n");
    s->writeHomeFile(".zshrc", "PS1='%# '\n");
    s->start();
    return s;
}

const char* const kZdotdirProbe =
    "print -r -- \"[${ZDOTDIR-unset}|${TOVIK_ORIG_ZDOTDIR-unset}|$FROM_HOME_ZSHENV]\"";

const std::string kOdd = "a b%\xC3\xA9;c"; // a space, a percent sign, a non-ASCII letter, a semicolon
const std::string kOddEncoded = "a%20b%25%C3%A9%3Bc";

void checkCommonMarks(RealShell& s, const std::string& shellName, const std::string& hostName) {
    std::string odd = s.dir / kOdd;
    ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);

    s.run("cd '" + odd + "'");
    std::string out = s.run("sh -c 'exit 3'");
    EXPECT_NE(out.find("\x1b]133;C;cmdline_url=sh -c 'exit 3'\x07"), std::string::npos) << shellName;
    EXPECT_NE(out.find("\x1b]133;D;3\x07"), std::string::npos) << shellName;
    // Every byte outside the unreserved set and "/" is encoded in the directory mark.
    std::string encodedDir = s.dir.path() + "/" + kOddEncoded;
    EXPECT_NE(out.find("\x1b]7;file://" + hostName + encodedDir + "\x07\x1b]133;A\x07"), std::string::npos)
        << shellName << ": " << out;

    s.run("echo 'x;y%z'");
    ASSERT_TRUE(eventually([&] { return s.reports().size() >= 3; }));
    auto r = s.reports();
    EXPECT_EQ(r[0].command, "cd '" + odd + "'") << shellName;
    EXPECT_EQ(r[0].exitCode, 0);
    EXPECT_EQ(r[1].command, "sh -c 'exit 3'") << shellName;
    EXPECT_EQ(r[1].exitCode, 3);
    EXPECT_GT(r[1].duration, 0.0);
    EXPECT_EQ(r[2].command, "echo 'x;y%z'") << shellName;
    EXPECT_EQ(r[2].session, s.id);

    // A timed command: its duration is measured between its marks.
    s.run("sleep 0.3");
    ASSERT_TRUE(eventually([&] { return s.reports().size() >= 4; }));
    EXPECT_GE(s.reports()[3].duration, 0.29) << shellName;

    // An empty line starts no command.
    size_t before = s.reports().size();
    out = s.run("");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(s.reports().size(), before) << shellName;

    // A long line is cut before it is encoded.
    std::string longWord(300, 'w');
    out = s.run(": " + longWord);
    EXPECT_NE(out.find("cmdline_url=: " + longWord.substr(0, 198) + "\x07"), std::string::npos) << shellName;
}

} // namespace

TEST(RealShells, BashMarksPromptsCommandsAndDirectories) {
    std::string bash = firstExisting({"/bin/bash", "/usr/bin/bash"});
    if (bash.empty()) {
        GTEST_SKIP() << "no bash";
    }
    RealShell s(bash);
    // The owner's own prompt command changes the status; the marks carry the command's.
    s.writeHomeFile(".bash_profile",
                    "export FROM_PROFILE=1\nPROMPT_COMMAND='touch \"$HOME/prompted\"; (exit 9)'\n");
    s.start();
    checkCommonMarks(s, "bash", "box");

    // The login files were read, as a login shell would.
    std::string out = s.run("echo \"[$FROM_PROFILE|${TOVIK_WELMO_LOGIN-unset}]\"");
    EXPECT_NE(out.find("[1|unset]"), std::string::npos);
    EXPECT_TRUE(platform::pathExists(s.home() + "/prompted"));
    EXPECT_EQ(out.find("cmdline_url=touch"), std::string::npos);

    // Loading the script again installs no second set of handlers.
    std::string script = ShellIntegration::directory() + "/bash/tovik-welmo.bash";
    s.run(". '" + script + "'");
    out = s.run("true");
    EXPECT_EQ(count(out, "cmdline_url=true\x07"), 1u);
}

TEST(RealShells, BashKeepsEveryPromptCommandOfTheOwner) {
    std::string bash = firstExisting({"/bin/bash", "/usr/bin/bash"});
    if (bash.empty()) {
        GTEST_SKIP() << "no bash";
    }
    RealShell s(bash);
    // A list whose first entry ends in ";", as "history -a;" often does.
    s.writeHomeFile(".bash_profile",
                    "PROMPT_COMMAND=('touch \"$HOME/one\";' 'touch \"$HOME/two\"; (exit 9)')\n");
    s.start();
    std::string out = s.run("sh -c 'exit 4'");
    ASSERT_TRUE(eventually([&] { return !s.reports().empty(); })) << out;
    EXPECT_EQ(s.reports()[0].command, "sh -c 'exit 4'");
    EXPECT_EQ(s.reports()[0].exitCode, 4);
    EXPECT_TRUE(platform::pathExists(s.home() + "/one"));
    EXPECT_TRUE(platform::pathExists(s.home() + "/two"));
    EXPECT_EQ(out.find("cmdline_url=touch"), std::string::npos) << out;
    EXPECT_EQ(out.find("syntax error"), std::string::npos) << out;
}

TEST(RealShells, ZshMarksPromptsCommandsAndDirectories) {
    auto shell = startZsh();
    if (!shell) {
        GTEST_SKIP() << "no zsh (scripts/install-deps installs it)";
    }
    RealShell& s = *shell;
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    checkCommonMarks(s, "zsh", name);

    std::string out = s.run(kZdotdirProbe);
    EXPECT_NE(out.find("[unset|unset|1]"), std::string::npos) << out;

    std::string script = ShellIntegration::directory() + "/zsh/tovik-welmo.zsh";
    s.run("source '" + script + "'");
    out = s.run("true");
    EXPECT_EQ(count(out, "cmdline_url=true\x07"), 1u);
}

TEST(RealShells, ZshWithAnEmptyZdotdirReadsTheHomeFiles) {
    auto shell = startZsh([] { ::setenv("ZDOTDIR", "", 1); });
    if (!shell) {
        GTEST_SKIP() << "no zsh (scripts/install-deps installs it)";
    }
    std::string out = shell->run(kZdotdirProbe);
    EXPECT_NE(out.find("[|unset|1]"), std::string::npos) << out;
}

namespace {

// The restored session's screen as the host's copy of it shows it, one line per row.
std::vector<std::string> screenLines(RealShell& s, const std::string& id) {
    return s.host->onQueue([&] {
        std::vector<std::string> lines;
        if (auto* session = s.host->session(id)) {
            const auto& terminal = *session->mirror->terminal;
            for (size_t row = 0; row < terminal.lineCount(); ++row) {
                lines.push_back(terminal.lineText(row));
            }
        }
        return lines;
    });
}

void checkRetypedCommandShownOnce(const std::string& shell, const std::string& profile,
                                  const std::string& profileText) {
    RealShell s(shell);
    s.writeHomeFile(profile, profileText);
    SavedSession saved;
    saved.id = "0000000a";
    saved.cols = 80;
    saved.rows = 24;
    saved.command = "sleep 1000";
    std::string folder = s.dir / "sessions";
    TermSessionStore(folder).save({saved}, {{saved.id, "old output\r\n"}});
    s.host->store.emplace(folder);
    s.host->start();
    auto running = [&] {
        return s.host->onQueue([&] {
            auto* session = s.host->session(saved.id);
            return session && session->foreground() == "sleep";
        });
    };
    ASSERT_TRUE(eventually(running)) << shell;
    // The line editor shows the command after its prompt; an echo of the terminal's own would
    // have come before it.
    ASSERT_TRUE(eventually([&] {
        for (const auto& line : screenLines(s, saved.id)) {
            if (line.size() > 2 && line.find(" sleep 1000") == 1 &&
                std::string("$#%").find(line[0]) != std::string::npos) {
                return true;
            }
        }
        return false;
    })) << shell;
    size_t typed = 0;
    std::string screen;
    for (const auto& line : screenLines(s, saved.id)) {
        screen += line + "\n";
        // The banner (which may wrap) names the command too.
        if (line.find("sleep 1000") != std::string::npos && line.find("──") == std::string::npos) {
            ++typed;
        }
    }
    EXPECT_EQ(typed, 1u) << shell << ":\n" << screen;
}

} // namespace

TEST(RealShells, ARetypedCommandIsShownOnceAfterARestore) {
    std::string bash = firstExisting({"/bin/bash", "/usr/bin/bash"});
    if (!bash.empty()) {
        checkRetypedCommandShownOnce(bash, ".bash_profile", "PS1='$ '\n");
    }
    std::string zsh = firstExisting({"/bin/zsh", "/usr/bin/zsh"});
    if (!zsh.empty()) {
        checkRetypedCommandShownOnce(zsh, ".zshrc", "PS1='%# '\n");
    }
}
