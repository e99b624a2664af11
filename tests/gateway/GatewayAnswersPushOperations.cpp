// The two push operations the gateway answers itself.
#include "GatewayFixture.hpp"
#include "LoopbackRelay.hpp"
#include "RemoteCore/RemoteOp.hpp"
#include "core/common/Base64.hpp"
#include "term/gateway/PushNotifier.hpp"

using namespace welmo;
using namespace welmo::testing;

namespace {

// paired starts the host and the gateway and returns a device paired over TCP whose channel is
// ready.
class PushOps : public GatewayFixture {
  protected:
    Peer paired() {
        startHost();
        startGateway();
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(waitForPort(true));
        auto peer = connectTCP(RemoteIdentity::newPairing().code);
        EXPECT_TRUE(peer.log->waitReady());
        return peer;
    }
    // Only the token and the language vary between calls; the other fields are fixed, among them a
    // base64 key of 32 bytes that are all 7.
    static RemotePushRegistration registration(std::string token, std::string language = "en") {
        return {std::move(token),
                base64Encoded(Bytes(32, 7)),
                "production",
                std::move(language),
                true,
                true,
                true,
                5};
    }
    // Waits for the answer with this op; when no answer arrives, the result is empty.
    static std::optional<RemoteResult> result(Peer& peer, std::string_view op) {
        auto answer = peer.expect(std::string(op));
        if (!answer) {
            return std::nullopt;
        }
        return RemoteOp::decode<RemoteResult>(*answer);
    }
};

} // namespace

TEST_F(PushOps, RegisteringStoresUnderTheDeviceAndAnEmptyTokenRemoves) {
    auto peer = paired();
    // Entries are stored under the device's public key in URL-safe base64.
    std::string device = base64URLEncoded(peer.key.publicKey());

    peer.send(RemoteOp::message(RemoteOp::pushRegister, registration("token-1")));
    EXPECT_EQ(result(peer, RemoteOp::pushRegister),
              (RemoteResult{true, "Notifications on", "Уведомления включены"}));
    auto entries = PushNotifier::loadEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].device, device);
    EXPECT_EQ(entries[0].registration.token, "token-1");

    // An empty token removes the stored entry, and the answer says notifications are off.
    peer.send(RemoteOp::message(RemoteOp::pushRegister, registration("")));
    EXPECT_EQ(result(peer, RemoteOp::pushRegister),
              (RemoteResult{true, "Notifications off", "Уведомления выключены"}));
    EXPECT_TRUE(PushNotifier::loadEntries().empty());
}

TEST_F(PushOps, AnUnreadableRegistrationGetsNoAnswer) {
    auto peer = paired();
    // Two registrations that cannot be read: one whose data holds only a token, and one with no
    // data at all.
    TermMessage bad = RemoteOp::bare(RemoteOp::pushRegister);
    bad.data = "{\"token\":\"t\"}";
    peer.send(bad);
    peer.send(RemoteOp::bare(RemoteOp::pushRegister));
    // The next answer is to what followed: nothing came for the two before it.
    peer.send(RemoteOp::bare("welmo.after"));
    // The host's welcome to the bridge comes through too, whenever it comes.
    auto first = peer.log->nextFrame();
    // Welcome frames are skipped, since they may arrive at any point.
    while (first && first->message.op == "welcome") {
        first = peer.log->nextFrame();
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(first->message.op, "error");
    EXPECT_EQ(first->message.error, "unknown op welmo.after");
    // Neither unreadable registration stored anything.
    EXPECT_TRUE(PushNotifier::loadEntries().empty());
}

TEST_F(PushOps, TheTestNotificationReportsWhatTheRelayTook) {
    LoopbackRelay relay;
    // The gateway's relay requests go to a loopback relay that records them.
    WelmoRelayURL::setBase(*Url::parse(relay.base()));
    auto peer = paired();

    // Before any registration, the test notification is refused and nothing reaches the relay.
    peer.send(RemoteOp::bare(RemoteOp::pushTest));
    auto refused = result(peer, RemoteOp::pushTest);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->message,
              "The relay did not take the notification (remote access off, or notifications "
              "not set up on the relay yet)");
    EXPECT_EQ(refused->messageRu, "Ретранслятор не принял уведомление (удалённый доступ выключен или "
                                  "уведомления на ретрансляторе ещё не настроены)");
    EXPECT_TRUE(relay.requests().empty());

    // After a registration with language "ru-RU", the test notification succeeds and exactly one
    // request reaches the relay, with kind and collapse both "test".
    peer.send(RemoteOp::message(RemoteOp::pushRegister, registration("token-ru", "ru-RU")));
    ASSERT_TRUE(result(peer, RemoteOp::pushRegister));
    peer.send(RemoteOp::bare(RemoteOp::pushTest));
    EXPECT_EQ(result(peer, RemoteOp::pushTest),
              (RemoteResult{true, "Test notification sent", "Проверочное уведомление отправлено"}));
    auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("\"kind\":\"test\""), std::string::npos);
    EXPECT_NE(requests[0].body.find("\"collapse\":\"test\""), std::string::npos);
}

// Passing true gives the Russian text; both texts name this machine.
TEST(TestNotification, NamesTheMachineInEitherLanguage) {
    auto en = RemoteGateway::testPushMessage(false);
    auto ru = RemoteGateway::testPushMessage(true);
    std::string name = RemoteIdentity::macName();
    EXPECT_EQ(en, (PushMessage{"test", "Tovik Welmo", "Test: notifications from " + name + " arrive.", {}}));
    EXPECT_EQ(ru,
              (PushMessage{"test", "Tovik Welmo", "Проверка: уведомления от " + name + " приходят.", {}}));
}
