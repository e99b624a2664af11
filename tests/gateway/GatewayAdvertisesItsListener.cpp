// The TCP listener is advertised while it exists, under this machine's name and id, and found
// through the same service discovery by browsing and resolving.
#include "GatewayFixture.hpp"
#include "platform/fake/FakeBonjour.hpp"

#include <future>

using namespace welmo;
using namespace welmo::testing;

namespace {

// The gateway advertises through a fake service discovery that the test drives, and every problem
// it reports is recorded.
class Advertising : public GatewayFixture {
  protected:
    std::shared_ptr<platform::fake::FakeBonjour> bonjour = std::make_shared<platform::fake::FakeBonjour>();
    std::mutex lock;
    std::vector<std::string> problems;

    void startAdvertised() {
        startGateway([&](RemoteGateway& g) {
            g.advertise = true;
            g.bonjour = bonjour;
            // Problems come from the gateway's thread, so they are kept under lock and read only
            // through said.
            g.onProblem = [&](const std::string& text) {
                std::lock_guard g(lock);
                problems.push_back(text);
            };
        });
    }
    std::vector<std::string> said() {
        std::lock_guard g(lock);
        return problems;
    }
};

} // namespace

TEST_F(Advertising, TheListenerIsFoundWhileItExists) {
    startAdvertised();
    auto port = waitForPort(true);
    ASSERT_TRUE(port);
    // A single record: this machine's name, the service type, and a TXT record that holds only the
    // id.
    auto published = bonjour->published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].endpoint.name, RemoteIdentity::macName());
    EXPECT_EQ(published[0].endpoint.type, "_tovikwelmo._tcp");
    EXPECT_EQ(published[0].txt, (platform::BonjourTxt{{"id", RemoteIdentity::macID()}}));

    // resolve reports through a callback, and the promise turns that into a value the test can
    // wait for.
    std::promise<std::optional<platform::BonjourAddress>> resolved;
    auto handle =
        bonjour->resolve(published[0].endpoint, [&](std::optional<platform::BonjourAddress> address,
                                                    const std::string&) { resolved.set_value(address); });
    auto address = resolved.get_future().get();
    ASSERT_TRUE(address);
    EXPECT_EQ(address->port, *port);

    // Turning remote access off closes the listener; waitForPort(false) then gives no port. The
    // published list is checked only after settle.
    RemoteIdentity::setEnabled(false);
    ASSERT_FALSE(waitForPort(false));
    bonjour->settle();
    EXPECT_TRUE(bonjour->published().empty());
    // Closing the listener on purpose reports no problem.
    EXPECT_TRUE(said().empty());
}

TEST_F(Advertising, WithoutServiceDiscoveryTheListenerWorksAllTheSame) {
    // Discovery is unavailable from the start, yet pairing over TCP still works, and "advertising:
    // unavailable" is the only problem reported.
    bonjour->setAvailable(false);
    startAdvertised();
    ASSERT_TRUE(waitForPort(true));
    auto peer = connectTCP(RemoteIdentity::newPairing().code);
    EXPECT_TRUE(peer.log->waitReady());
    EXPECT_TRUE(eventually([&] { return said() == std::vector<std::string>{"advertising: unavailable"}; }));
}

TEST_F(Advertising, ALostAdvertisementIsReportedAndTheDoorStaysOpen) {
    startAdvertised();
    ASSERT_TRUE(waitForPort(true));
    // Every registration fails with this text; the text is reported, and the listener keeps
    // accepting.
    bonjour->failAll("name conflict");
    EXPECT_TRUE(eventually([&] { return said() == std::vector<std::string>{"advertising: name conflict"}; }));
    auto peer = connectTCP(RemoteIdentity::newPairing().code);
    EXPECT_TRUE(peer.log->waitReady());
}

TEST_F(Advertising, ALostAdvertisementComesBackForTheSameListener) {
    startAdvertised();
    auto port = waitForPort(true);
    ASSERT_TRUE(port);
    // True when exactly one record is published, under this machine's name.
    auto advertisedOnce = [&] {
        auto published = bonjour->published();
        return published.size() == 1 && published[0].endpoint.name == RemoteIdentity::macName();
    };
    ASSERT_TRUE(eventually(advertisedOnce));

    bonjour->failAll("name conflict");
    EXPECT_TRUE(eventually([&] { return !said().empty(); }));
    // After the failure, the advertisement comes back without the test doing anything.
    EXPECT_TRUE(eventually(advertisedOnce)) << "advertised again at a later tick";

    // The daemon goes and comes back: the listener is advertised again once it answers.
    bonjour->setAvailable(false);
    // said() is already non-empty here, from the conflict above.
    EXPECT_TRUE(eventually([&] { return said().back() == "advertising: unavailable"; }));
    bonjour->setAvailable(true);
    EXPECT_TRUE(eventually(advertisedOnce));
    EXPECT_EQ(gateway->port(), port) << "the door itself stayed as it was";
    bonjour->settle();
    // Only one handle is running, so the registrations made again do not leave earlier ones
    // running.
    EXPECT_EQ(bonjour->runningHandles(), 1u);
}

TEST_F(Advertising, NothingIsAdvertisedWhenAdvertisingIsOff) {
    // advertise is not set, so nothing is published even though discovery is given.
    startGateway([&](RemoteGateway& g) { g.bonjour = bonjour; });
    ASSERT_TRUE(waitForPort(true));
    bonjour->settle();
    EXPECT_TRUE(bonjour->published().empty());
}
