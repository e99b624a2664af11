// A relay under a private certificate authority, trusted through SSL_CERT_FILE: the listen socket and
// the pushes reach it alike; under an authority nobody trusts neither does, and the push that
// failed is logged with why.
#include "../relay/Loop.hpp"
#include "../relay/TestCA.hpp"
#include "RemoteCore/PushBox.hpp"
#include "RemoteCore/WebSocketPipe.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "RemoteFolder.hpp"
#include "core/common/Base64.hpp"
#include "core/common/Log.hpp"
#include "term/gateway/PushNotifier.hpp"
#include "tools/welmo-relay/RelayServer.hpp"

#include <fstream>
#include <future>
#include <sstream>

using namespace welmo;
using namespace welmo::testing;
using namespace std::chrono_literals;

namespace {

// Runs a TLS relay on one loop and this machine's client sockets on another, and collects every
// log line the code writes.
class PushTrust : public RemoteFolder {
  protected:
    void SetUp() override {
        RemoteFolder::SetUp();
        RemoteIdentity::setEnabled(true);
        ::mkdir((temp / "ca").c_str(), 0700);
        ::mkdir((temp / "other").c_str(), 0700);
        // Lines are appended under `lock`, the same mutex that log() takes to copy them.
        log::setSink([this](std::string_view line) {
            std::lock_guard guard(lock);
            logged.emplace_back(line);
        });
    }
    void TearDown() override {
        // The sink is dropped first. Both loops finish before the pipes in `kept` and the relay
        // they run on are released.
        log::setSink(nullptr);
        netLoop.finish();
        relayLoop.finish();
        kept.clear();
        relay.reset();
        ::unsetenv("SSL_CERT_FILE");
        // Restores the default relay base, so tests after this one don't point at the local port.
        WelmoRelayURL::setBase(WelmoRelayURL::defaultBase());
        RemoteFolder::TearDown();
    }

    // A relay on localhost whose certificate `signer` signed; this process trusts `trusted` only.
    void startRelay(const TestCA& signer, const TestCA& trusted) {
        ::setenv("SSL_CERT_FILE", trusted.file().c_str(), 1);
        // Gives a certificate and key pair for localhost, signed by `signer`, which the relay
        // serves over TLS.
        auto certificate = signer.serverCertificate("relay", "DNS:localhost");
        relay::RelayOptions options;
        options.tlsCert = certificate.first;
        options.tlsKey = certificate.second;
        // The relay writes each push it accepts to pushes.jsonl, which the first test reads back.
        options.sink = relay::pushLog(temp / "pushes.jsonl");
        relay = std::make_unique<relay::RelayServer>(relayLoop.io, options);
        // The port is known only after the relay is built, so the base URL is set last.
        WelmoRelayURL::setBase(
            *Url::parse("wss://localhost:" + std::to_string(relay->port()) + "/api/welmo-relay/v1/"));
    }

    // Whether this machine's listen socket opened, which also tells the relay its token.
    bool listens() {
        auto pipe = std::make_shared<WebSocketPipe>(
            WelmoRelayURL::listen(RemoteIdentity::macID(), RemoteIdentity::relayToken()));
        // Keeping the pipe in `kept` holds the socket open after this returns, until TearDown.
        kept.push_back(pipe);
        // waitReady reports whether the TLS handshake and the WebSocket upgrade reached ready.
        return startLogged(*pipe, netLoop.queue())->waitReady();
    }

    // A paired phone with a registration; the number of phones a test push reached.
    int pushToAPhone() {
        auto phone = pairedDevice("phone", clock);
        RemoteIdentity::saveDevices({phone});
        PushNotifier::registerDevice(
            {"token-1", base64Encoded(PushBox::newKey().view()), "production", "en", true, true, true, 10},
            phone.id());
        // The promise is shared with the completion callback, which fills it with the number of
        // phones reached.
        auto sent = std::make_shared<std::promise<int>>();
        PushNotifier::send(
            "test", nullptr,
            [](bool) {
                return PushMessage{"test", "Title", "Body", std::nullopt};
            },
            [sent](int n) { sent->set_value(n); });
        auto result = sent->get_future();
        // Waiting at most 60 s makes a push that never completes fail the test with -1 instead of
        // hanging.
        if (result.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "the push never completed";
            return -1;
        }
        return result.get();
    }

    std::vector<std::string> log() {
        std::lock_guard guard(lock);
        return logged;
    }

    Loop relayLoop;
    Loop netLoop;
    std::unique_ptr<relay::RelayServer> relay;
    // Held as `shared_ptr<void>` so that objects of any type can be kept alive until TearDown.
    std::vector<std::shared_ptr<void>> kept;
    std::mutex lock;
    std::vector<std::string> logged;
};

// One authority signs the relay and is also the trusted file, so both the socket and the push
// reach the relay.
TEST_F(PushTrust, ARelayUnderAPrivateAuthorityTrustedByTheSettingTakesPushesAsItsSocketIsReached) {
    TestCA ca(temp / "ca");
    startRelay(ca, ca);
    ASSERT_TRUE(listens());
    EXPECT_EQ(pushToAPhone(), 1);
    std::ifstream in(temp / "pushes.jsonl");
    std::stringstream pushes;
    pushes << in.rdbuf();
    EXPECT_NE(pushes.str().find("token-1"), std::string::npos) << pushes.str();
    // The streamed message is evaluated only when the expectation fails, which is when the log has
    // a first line.
    EXPECT_TRUE(log().empty()) << log().front();
}

// The relay is signed by `ca`, but only `other` is trusted.
TEST_F(PushTrust, UnderAnAuthorityNobodyTrustsNeitherGetsThroughAndThePushSaysWhy) {
    TestCA ca(temp / "ca");
    TestCA other(temp / "other");
    startRelay(ca, other);
    EXPECT_FALSE(listens());
    EXPECT_EQ(pushToAPhone(), 0);
    auto lines = log();
    // The failed push is the only line logged; the failed socket logs nothing here.
    ASSERT_EQ(lines.size(), 1u);
    // `rfind` from position 0 returning 0 means the line starts with this prefix.
    EXPECT_EQ(lines[0].rfind("remote access: push \"test\" to ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" failed: "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("certificate"), std::string::npos) << lines[0];
}

} // namespace
