// "--add-mac LINK" opens the My Macs window with the add sheet filled in with the link a second
// after start; the Mac is watched only once the owner presses Return there. Under Xvfb, with
// xdotool as the owner's hand.

#include "RemoteCore/MacPeer.hpp"
#include "core/common/Json.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/qt/QtUserDefaults.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"
#include "tests/app/XServer.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_app;
using namespace std::chrono_literals;

namespace {

// However the link is given, the running process's command line never shows the link's one-time
// code, and no Mac is watched before the owner adds it in the sheet.
TEST(RunningApp, AddMacSwitchKeepsTheCodeOffTheCommandLineAndAddsNothingByItself) {
    struct Case {
        std::string name;
        // The command line after the program; the link is in `link.txt` of the test's folder too.
        std::function<std::vector<std::string>(const std::string& link, const std::string& dir)> args;
    } cases[] = {
        // The value is passed as given; the list itself trims it.
        {"in place",
         [](auto& link, auto&) {
             return std::vector<std::string>{TOVIK_WELMO, "--add-mac", " " + link + "\n"};
         }},
        {"from a file",
         [](auto&, auto& dir) {
             return std::vector<std::string>{TOVIK_WELMO, "--add-mac", dir + "/link.txt"};
         }},
        {"on standard input",
         [](auto&, auto& dir) {
             return std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" --add-mac - < \"$1\"", TOVIK_WELMO,
                                             dir + "/link.txt"};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake::TempDir tmp;
        auto env = with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"});
        auto key = X25519PrivateKey::generate().publicKey();
        PairingInfo info{"mac-from-switch", "Studio", Bytes(key.begin(), key.end()), "ABCD2345"};
        std::ofstream(tmp / "link.txt") << info.linkText() << "\nnot read\n";
        auto started = std::chrono::steady_clock::now();
        Background app(c.args(info.linkText(), tmp.path()), env, tmp / "app");

        // Running past its start, the sample written: any restart to move the link is behind it.
        std::string status = tmp / "data/TovikWelmo/status.json";
        while (!platform::pathExists(status) && app.running() &&
               std::chrono::steady_clock::now() - started < 60s) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(platform::pathExists(status)) << app.errors();
        EXPECT_FALSE(platform::QtUserDefaults(tmp / "config/TovikWelmo/TovikWelmo.conf").read("watchedMacs"));
        auto commandLine = platform::readFile("/proc/" + std::to_string(app.pid()) + "/cmdline");
        ASSERT_TRUE(commandLine);
        EXPECT_EQ(commandLine->find(info.code), std::string::npos) << *commandLine;
        app.stop();
        EXPECT_EQ(app.errors().find("error: --add-mac"), std::string::npos) << app.errors();
    }
}

// A link that cannot be read is said, and the application runs on without it.
TEST(RunningApp, AddMacSwitchSaysWhenItsFileCannotBeRead) {
    platform::fake::TempDir tmp;
    auto env = with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"});
    Background app({TOVIK_WELMO, "--add-mac", tmp / "missing.txt"}, env, tmp / "app");
    auto started = std::chrono::steady_clock::now();
    while (app.errors().find("missing.txt") == std::string::npos && app.running() &&
           std::chrono::steady_clock::now() - started < 15s) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(app.errors().find("error: --add-mac: cannot read the pairing link from " + tmp / "missing.txt"),
              std::string::npos)
        << app.errors();
    EXPECT_TRUE(app.running());
}

// What a command printed on its standard output, or nothing when it failed.
std::optional<std::string> output(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return std::nullopt;
    }
    std::string text;
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) {
        text.append(buf, n);
    }
    int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return text;
}

TEST(RunningApp, AddMacSwitchOpensTheSheetFilledInAndReturnAddsTheMac) {
    if (!platform::pathExists(test_app::kXdotool)) {
        GTEST_SKIP() << test_app::kXdotool << " is not installed";
    }
    platform::fake::TempDir tmp;
    test_app::XServer server(tmp, environmentIn(tmp), "1280x800x24");
    if (!server.skipped.empty()) {
        GTEST_SKIP() << server.skipped;
    }
    const auto& env = server.env();

    auto key = X25519PrivateKey::generate().publicKey();
    PairingInfo info{"mac-from-switch", "Studio", Bytes(key.begin(), key.end()), "ABCD2345"};
    auto started = std::chrono::steady_clock::now();
    // The value is passed as given; the list itself trims it.
    Background app({TOVIK_WELMO, "--add-mac", " " + info.linkText() + "\n"}, env, tmp / "app");

    std::string x = "DISPLAY=" + server.display + " " + test_app::kXdotool + " ";
    std::optional<std::string> sheet;
    while (!sheet && app.running() && std::chrono::steady_clock::now() - started < 60s) {
        sheet = output(x + "search --name '^Добавить компьютер$' 2>/dev/null");
    }
    ASSERT_TRUE(sheet) << app.errors();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    std::string window = sheet->substr(0, sheet->find('\n'));
    EXPECT_TRUE(output(x + "search --name '^Мои компьютеры$' 2>/dev/null"))
        << "the sheet stands over the window";

    // Nothing is watched before the owner confirms.
    std::string file = tmp / "config/TovikWelmo/TovikWelmo.conf";
    EXPECT_FALSE(platform::QtUserDefaults(file).read("watchedMacs"));

    std::optional<std::string> watched;
    auto pressed = std::chrono::steady_clock::now();
    while (!watched && app.running() && std::chrono::steady_clock::now() - pressed < 60s) {
        // Pressed again until it lands: the sheet may not hold the focus yet.
        (void)output(x + "windowfocus --sync " + window + " key --clearmodifiers Return 2>/dev/null");
        for (int i = 0; i < 20 && !watched; ++i) {
            watched = platform::QtUserDefaults(file).read("watchedMacs");
            std::this_thread::sleep_for(50ms);
        }
    }
    ASSERT_TRUE(watched) << app.errors();
    auto records = json::decode<std::vector<MacPeer::Paired>>(*watched);
    ASSERT_TRUE(records) << *watched;
    EXPECT_EQ(*records, (std::vector<MacPeer::Paired>{{info.macID, info.macName, info.key}}));
    app.stop();
}

} // namespace
