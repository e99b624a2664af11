// The TCP listener is advertised while it exists, under this machine's name and id.
#include "GatewayFixture.hpp"

using namespace welmo;
using namespace welmo::testing;

namespace {

// Notes each advertisement; a handle's end is seen through a weak reference to it.
struct RecordingBonjour final : platform::Bonjour {
    struct Advertised {
        std::string name;
        std::string type;
        uint16_t port = 0;
        platform::BonjourTxt txt;
        std::weak_ptr<void> handle;
    };
    std::mutex lock;
    std::vector<Advertised> advertised;
    bool unavailable = false;

    platform::BonjourStart advertise(const std::string& name, const std::string& type, uint16_t port,
                                     const platform::BonjourTxt& txt,
                                     std::function<void(const std::string&)>) override {
        if (unavailable) {
            return {nullptr, "unavailable"};
        }
        auto handle = std::make_shared<int>(0);
        std::lock_guard g(lock);
        advertised.push_back({name, type, port, txt, handle});
        return {handle, ""};
    }
    platform::BonjourStart browse(const std::string&,
                                  std::function<void(const std::vector<platform::BonjourResult>&)>,
                                  std::function<void(const std::string&)>) override {
        return {nullptr, "unavailable"};
    }
    platform::BonjourStart
    resolve(const platform::BonjourEndpoint&,
            std::function<void(std::optional<platform::BonjourAddress>, const std::string&)>) override {
        return {nullptr, "unavailable"};
    }
    std::vector<Advertised> all() {
        std::lock_guard g(lock);
        return advertised;
    }
};

class Advertising : public GatewayFixture {};

} // namespace

TEST_F(Advertising, TheListenerIsAdvertisedWhileItExists) {
    auto bonjour = std::make_shared<RecordingBonjour>();
    startGateway([&](RemoteGateway& g) {
        g.advertise = true;
        g.bonjour = bonjour;
    });
    auto port = waitForPort(true);
    ASSERT_TRUE(port);
    auto ads = bonjour->all();
    ASSERT_EQ(ads.size(), 1u);
    EXPECT_EQ(ads[0].name, RemoteIdentity::macName());
    EXPECT_EQ(ads[0].type, "_tovikwelmo._tcp");
    EXPECT_EQ(ads[0].port, *port);
    EXPECT_EQ(ads[0].txt, (platform::BonjourTxt{{"id", RemoteIdentity::macID()}}));
    EXPECT_FALSE(ads[0].handle.expired());

    RemoteIdentity::setEnabled(false);
    ASSERT_FALSE(waitForPort(false));
    EXPECT_TRUE(ads[0].handle.expired());
}

TEST_F(Advertising, NoAdvertisementWhenSwitchedOffOrUnavailable) {
    auto bonjour = std::make_shared<RecordingBonjour>();
    startGateway([&](RemoteGateway& g) { g.bonjour = bonjour; });
    ASSERT_TRUE(waitForPort(true));
    EXPECT_TRUE(bonjour->all().empty());
    gateway.reset();

    bonjour->unavailable = true;
    std::vector<std::string> problems;
    startGateway([&](RemoteGateway& g) {
        g.advertise = true;
        g.bonjour = bonjour;
        g.onProblem = [&](const std::string& text) { problems.push_back(text); };
    });
    // The listener works all the same.
    ASSERT_TRUE(waitForPort(true));
    auto peer = connectTCP(RemoteIdentity::newPairing().code);
    EXPECT_TRUE(peer.log->waitReady());
    gateway->shutdown();
    EXPECT_EQ(problems, std::vector<std::string>{"advertising: unavailable"});
}
