#include "RemoteCore/MacPeer.hpp"
#include "core/common/Json.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/qt/QtUserDefaults.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_app;
using namespace std::chrono_literals;

namespace {

TEST(RunningApp, AddMacSwitchSavesTheLinksMacASecondAfterStart) {
    platform::fake::TempDir tmp;
    auto env = with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"});
    auto key = X25519PrivateKey::generate().publicKey();
    PairingInfo info{"mac-from-switch", "Studio", Bytes(key.begin(), key.end()), "ABCD2345"};
    // The value is passed as given; the list itself trims it.
    auto started = std::chrono::steady_clock::now();
    Background app({TOVIK_WELMO, "--add-mac", " " + info.linkText() + "\n"}, env, tmp / "app");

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
    // Nothing is said either way.
    app.stop();
    EXPECT_EQ(app.errors().find("add-mac"), std::string::npos) << app.errors();
}

} // namespace
