#include "RemoteCore/MacPeer.hpp"
#include "core/common/Json.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/qt/QtUserDefaults.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_app;
using namespace std::chrono_literals;

namespace {

// The link's Mac reaches the saved list however the link is given, a second after the start; the
// running process's command line never shows the link's one-time code.
TEST(RunningApp, AddMacSwitchSavesTheLinksMacASecondAfterStartWithTheCodeOffTheCommandLine) {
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

        std::string file = tmp / "config/TovikWelmo/TovikWelmo.conf";
        std::optional<std::string> watched;
        while (!watched && app.running() && std::chrono::steady_clock::now() - started < 15s) {
            watched = platform::QtUserDefaults(file).read("watchedMacs");
            std::this_thread::sleep_for(50ms);
        }
        auto waited = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(watched) << app.errors();
        EXPECT_GE(waited, 1s);
        auto records = json::decode<std::vector<MacPeer::Paired>>(*watched);
        ASSERT_TRUE(records) << *watched;
        EXPECT_EQ(*records, (std::vector<MacPeer::Paired>{{info.macID, info.macName, info.key}}));
        auto commandLine = platform::readFile("/proc/" + std::to_string(app.pid()) + "/cmdline");
        ASSERT_TRUE(commandLine);
        EXPECT_EQ(commandLine->find(info.code), std::string::npos) << *commandLine;
        // Nothing is said either way.
        app.stop();
        EXPECT_EQ(app.errors().find("add-mac"), std::string::npos) << app.errors();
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

} // namespace
