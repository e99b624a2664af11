#include "core/common/ChildProcess.hpp"
#include "core/common/Json.hpp"
#include "platform/Files.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"

#include <gtest/gtest.h>
#include <set>

using namespace welmo;
using namespace welmo::test_app;
using namespace std::chrono_literals;

namespace {

std::optional<std::string> statusTimestamp(const std::string& file) {
    auto text = platform::readFile(file);
    if (!text) {
        return std::nullopt;
    }
    auto doc = json::parse(*text);
    if (!doc || !doc->contains("metrics")) {
        return std::nullopt;
    }
    return (*doc)["metrics"].value("timestamp", "");
}

int lineCount(const std::string& text, const std::string& line) {
    int n = 0;
    for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; at += line.size()) {
        ++n;
    }
    return n;
}

const char* kNoTray = "tovik-welmo: no system tray is available; sampling goes on without a tray item\n";

} // namespace

TEST(RunningApp, KeepsWritingTheStatusFileWithoutATray) {
    platform::fake::TempDir tmp;
    auto env = with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"});
    std::string status = tmp / "data/TovikWelmo/status.json";
    Background app({TOVIK_WELMO}, env, tmp / "app");

    // Two samples apart; a loaded machine may take its time over the first.
    std::set<std::string> written;
    auto until = std::chrono::steady_clock::now() + 120s;
    while (app.running() && written.size() < 2 && std::chrono::steady_clock::now() < until) {
        if (auto stamp = statusTimestamp(status)) {
            written.insert(*stamp);
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GE(written.size(), 2u) << "status.json was written " << written.size() << " times";
    // It ran until it was ended.
    ASSERT_TRUE(app.running()) << app.errors();
    ::kill(app.pid(), SIGTERM);
    int result = app.wait(30s);
    ASSERT_TRUE(WIFEXITED(result)) << result;
    EXPECT_EQ(WEXITSTATUS(result), 0) << app.errors();
    EXPECT_TRUE(platform::pathExists(tmp / "data/TovikWelmo-widget/widget.json"));
    EXPECT_EQ(lineCount(app.errors(), kNoTray), 1) << app.errors();

    // The companion tool reads the fresh file instead of sampling: a figure no machine has shows.
    auto doc = *json::parse(*platform::readFile(status));
    doc["metrics"]["cpu"]["logicalCores"] = 999;
    doc["metrics"]["timestamp"] = iso8601(Clock::now());
    ASSERT_TRUE(platform::writeFileAtomically(status, json::write(doc)));
    ChildSpec spec;
    spec.program = TOVWELMO;
    spec.arguments = {"status", "--line"};
    spec.environment = env;
    auto line = runChild(spec);
    ASSERT_TRUE(line.succeeded()) << line.error;
    EXPECT_NE(line.output.find("of 999 cores free"), std::string::npos) << line.output;
}

TEST(RunningApp, NamedForTheCompanionToolAndEndedBySigterm) {
    platform::fake::TempDir tmp;
    auto env = with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"});
    Background app({TOVIK_WELMO}, env, tmp / "app");
    std::string status = tmp / "data/TovikWelmo/status.json";
    for (int i = 0; i < 100 && !platform::pathExists(status); ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(platform::readFile("/proc/" + std::to_string(app.pid()) + "/comm"), "Tovik Welmo\n");
    ::kill(app.pid(), SIGTERM);
    int result = app.wait(10s);
    ASSERT_TRUE(WIFEXITED(result)) << result;
    EXPECT_EQ(WEXITSTATUS(result), 0);
}

TEST(RunningApp, WithoutAnyDisplayItStillSamples) {
    platform::fake::TempDir tmp;
    // No DISPLAY, no WAYLAND_DISPLAY, no platform named.
    auto env = environmentIn(tmp);
    Background app({TOVIK_WELMO}, env, tmp / "app");
    std::string status = tmp / "data/TovikWelmo/status.json";
    for (int i = 0; i < 100 && !platform::pathExists(status); ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(platform::pathExists(status));
    EXPECT_TRUE(app.running());
    app.stop();
    EXPECT_EQ(lineCount(app.errors(), kNoTray), 1) << app.errors();
}

TEST(RunningApp, AnEndingSwitchSaysWhyItFailed) {
    platform::fake::TempDir tmp;
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string output; // a prefix of the output
    } cases[] = {
        // The ping goes first and ends the process: no helper listens here, so it fails with the
        // connection's error; the terminal switch after it is never looked at. (Registering and
        // reinstalling would ask for authorization on a machine with systemd; their tests use
        // doubles.)
        {{"--fan-helper-ping", "--new-terminal"}, 1, "error: "},
    };
    for (const auto& c : cases) {
        ChildSpec spec;
        spec.program = TOVIK_WELMO;
        spec.arguments = c.args;
        spec.environment = with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"});
        spec.timeout = 20s;
        auto r = runChild(spec);
        EXPECT_EQ(r.exitCode, c.code) << c.args[0];
        EXPECT_EQ(r.output.substr(0, c.output.size()), c.output) << c.args[0] << ": " << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
    // None of them started the application.
    EXPECT_FALSE(platform::pathExists(tmp / "data/TovikWelmo/status.json"));
}
