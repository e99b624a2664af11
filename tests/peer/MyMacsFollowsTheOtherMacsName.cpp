// The watched list learns the name the other Mac gives in its hello, and keeps it across a restart.

#include "PeerTest.hpp"
#include "Tovik_Welmo/macs/model/MyMacs.hpp"
#include "core/common/Json.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "term/gateway/RemoteIdentity.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing;
using Kind = MacPeer::State::Kind;

namespace {

TEST_F(PeerTest, ANewNameFromTheOtherMacIsSavedAndSurvivesARestart) {
    RemoteIdentity::setDirectoryOverride(dir / "remote");
    ASSERT_TRUE(gateway->listenRelay());
    setenv(MacPeer::relaySetting, "1", 1);
    {
        std::lock_guard g(gateway->lock);
        gateway->code = "ABCD2345";
    }
    platform::fake::MemoryUserDefaults defaults;
    Settings settings(defaults);
    {
        MyMacs macs(settings, context());
        macs.setWatching(1);
        auto link =
            PairingInfo{gateway->macID, "Old name",
                        Bytes(gateway->key.publicKey().begin(), gateway->key.publicKey().end()), "ABCD2345"};
        auto added = macs.add(link.linkText() + "\n");
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<MacPeer>>(added));
        peer = std::get<std::shared_ptr<MacPeer>>(added);
        ASSERT_TRUE(until([&] { return stateIs(Kind::connected); }));
        // The hello the gateway saw named this Mac and carried the link's code.
        EXPECT_EQ(gateway->helloList().at(0).name, RemoteIdentity::macName());
        EXPECT_EQ(gateway->helloList().at(0).pairingCode, "ABCD2345");
        peer->disconnect();
        peer.reset();
    }
    MyMacs again(settings, context());
    ASSERT_EQ(again.peers().size(), 1u);
    EXPECT_EQ(again.peers()[0]->paired().macName, "Studio");
    RemoteIdentity::setDirectoryOverride(std::nullopt);
}

} // namespace
