#pragma once
// The application itself on an X server of the test's own, with a terminal window on the real
// session host running bash, driven as a user drives it: xdotool types, xclip reads the clipboard,
// and a client of the test's own reads the session's screen from the host.

#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/qt/QtUserDefaults.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"
#include "tests/app/XServer.hpp"
#include "tests/terminal/RealHostSupport.hpp"
#include "tests/terminal/XvfbDisplay.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace welmo::test_terminal {

inline const char* const kXclip = "/usr/bin/xclip";

struct AppUnderXvfb : ::testing::Test {
    platform::fake::TempDir tmp;
    std::vector<std::string> env = test_app::environmentIn(tmp);
    std::unique_ptr<test_app::XServer> x;
    std::unique_ptr<test_app::Background> app;
    std::string socket = tmp / "data/TovikWelmo/term.sock";
    std::string window;

    void SetUp() override {
        for (const char* tool : {test_app::kXvfb, test_app::kXdotool, kXclip, "/bin/bash"}) {
            if (!platform::pathExists(tool)) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
            }
        }
        ::mkdir((tmp / "home").c_str(), 0700);
        // The low-disk panel of a nearly full test machine would be one more window in the way.
        setSetting("lowDiskGB", "1");
        env.push_back("SHELL=/bin/bash");
        x = std::make_unique<test_app::XServer>(tmp, env, "1280x800x24");
        if (!x->skipped.empty()) {
            GTEST_SKIP() << x->skipped;
        }
        env = x->env();
    }
    void TearDown() override {
        if (app) {
            app->stop();
        }
        // The host outlives the application, as it does for a user: end it here.
        if (auto pid = listenerPid(socket)) {
            ::kill(*pid, SIGKILL);
        }
    }

    // A file in the user's home folder.
    void writeHome(const std::string& name, const std::string& text) {
        std::ofstream(tmp / ("home/" + name)) << text;
    }
    // A setting in the application's settings file, as the owner's choice would store it.
    void setSetting(const std::string& key, const std::string& value) {
        ::mkdir((tmp / "config").c_str(), 0700);
        platform::QtUserDefaults(tmp / "config/TovikWelmo/TovikWelmo.conf").write(key, value);
    }

    std::string run(const std::string& program, std::vector<std::string> args) {
        ChildSpec spec;
        spec.program = program;
        spec.arguments = std::move(args);
        spec.environment = env;
        spec.timeout = std::chrono::seconds(20);
        return runChild(spec).output;
    }
    std::string xdo(std::vector<std::string> args) { return run(test_app::kXdotool, std::move(args)); }
    std::string clipboard() { return run(kXclip, {"-o", "-selection", "clipboard"}); }

    std::optional<HostView> hostView() { return test_terminal::hostView(socket); }
    bool hostShows(const std::string& text) {
        auto v = hostView();
        return v && v->screen.find(text) != std::string::npos;
    }
    std::string hostScreen() {
        auto v = hostView();
        return v ? v->screen : "<no session>";
    }

    // What a wait that failed leaves to read: the application's errors and, for each process
    // whose environment names this run's folder (the session host, its shells and what they run),
    // its state and where the kernel holds it, which tells a shell at its prompt from one blocked
    // writing.
    std::string whatRuns() const {
        std::string out = app ? "application errors:\n" + app->errors() : std::string();
        const std::string folder = tmp / "";
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string proc = entry.path().string();
            auto environment = platform::readFile(proc + "/environ");
            if (!environment || environment->find(folder) == std::string::npos) {
                continue;
            }
            auto stat = platform::readFile(proc + "/stat").value_or("");
            auto close = stat.rfind(')');
            std::string args = platform::readFile(proc + "/cmdline").value_or("");
            std::replace(args.begin(), args.end(), '\0', ' ');
            out += entry.path().filename().string() + " " +
                   (close == std::string::npos ? std::string("?") : stat.substr(close + 2, 1)) + " " +
                   platform::readFile(proc + "/wchan").value_or("?") + " " + args.substr(0, 80) + "\n";
        }
        return out;
    }

    // "--new-terminal": the window, once its session's shell has drawn a prompt.
    void openTerminal() {
        app = std::make_unique<test_app::Background>(std::vector<std::string>{TOVIK_WELMO, "--new-terminal"},
                                                     env, tmp / "app");
        ASSERT_TRUE(eventually([&] {
            std::istringstream lines(
                xdo({"search", "--onlyvisible", "--pid", std::to_string(app->pid()), "--name", "."}));
            for (std::string w; std::getline(lines, w);) {
                if (!w.empty() && run(test_app::kXdotool, {"getwindowname", w}) != "Tovik Welmo\n") {
                    window = w;
                }
            }
            return !window.empty();
        })) << app->errors();
        ASSERT_TRUE(eventually([&] {
            auto v = hostView();
            return v && v->screen.find_first_not_of(" \n") != std::string::npos;
        })) << app->errors();
    }
    // Types a line into the window's pane and presses Return.
    void type(const std::string& line) {
        xdo({"windowfocus", "--sync", window});
        xdo({"type", "--delay", "20", line});
        xdo({"key", "Return"});
    }

    static bool eventually(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return test_terminal::eventually(condition, limit);
    }
};

} // namespace welmo::test_terminal
