// Many addresses fill the relay one after another: each a Mac listening and devices sending large
// messages, the Mac's streams opened with a small receive buffer and never read, with and without
// the devices sending before their streams open. What they hold together stays within the whole,
// and a pair of another address that holds nothing still passes its small messages both ways.
#include "FrameFlood.hpp"
#include "RawClient.hpp"
#include "Relay.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>

using namespace welmo;
using namespace welmo::testing;

namespace {

constexpr size_t addresses = 100;
constexpr size_t devicesPerAddress = 2;
constexpr size_t frameSize = 256 * 1024;
constexpr size_t earlyBytes = 1'048'576;

struct Case {
    const char* name;
    bool early;
    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

struct RoomTest : RelayTest, ::testing::WithParamInterface<Case> {
    std::vector<std::unique_ptr<RawClient>> clients;
    FrameFlood flood{maskedHead(0x82, frameSize) + std::string(frameSize, 'f')};

    void TearDown() override {
        for (auto& c : clients) {
            ::shutdown(c->lowest().native_handle(), SHUT_RDWR);
        }
        RelayTest::TearDown();
    }

    RawClient& client() { return *clients.emplace_back(std::make_unique<RawClient>()); }

    relay::RelayStats stats() {
        return relayLoop.run([&] { return server->stats(); });
    }

    // The Mac's stream for an announced device, opened with a small receive buffer and never read.
    void openStream(const std::string& macID, const std::string& streamID, const std::string& from) {
        EXPECT_EQ(
            client().open(server->port(), WelmoRelayURL::stream(macID, streamID, "tok-" + macID), from, 4096),
            101);
    }
};

TEST_P(RoomTest, ManyAddressesFillingTheRelayLeaveRoomForAPairThatHoldsNothing) {
    const bool early = GetParam().early;
    ASSERT_TRUE(allowDescriptors(4 * addresses * (2 * devicesPerAddress + 1) + 1024));
    relay::RelayOptions options;
    options.maxHeld = 32 * 1'048'576;
    options.maxHeldPerSource = 1'048'576;
    options.maxBuffered = earlyBytes;
    options.openingTime = std::chrono::seconds(120);
    options.log = [](const std::string&) {};
    startRelay(options);
    uint16_t port = server->port();
    flood.most = early ? earlyBytes : 2 * earlyBytes;

    std::vector<std::tuple<std::string, std::string, std::string>> unopened;
    for (size_t a = 0; a < addresses; ++a) {
        std::string from = "127.6." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1);
        std::string macID = "mac" + std::to_string(a);
        auto& listener = client();
        ASSERT_EQ(listener.open(port, WelmoRelayURL::listen(macID, "tok-" + macID), from), 101);
        for (size_t d = 0; d < devicesPerAddress; ++d) {
            auto& device = client();
            ASSERT_EQ(device.open(port, WelmoRelayURL::connect(macID), from), 101);
            // What waits in the system's buffers stays small; the relay's own holdings are measured.
            int small = 64 * 1024;
            ::setsockopt(device.lowest().native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            flood.add(device.lowest().native_handle());
            auto streamID = WelmoRelayURL::announcedStream(listener.read().value_or(""));
            ASSERT_TRUE(streamID);
            if (early) {
                unopened.emplace_back(macID, *streamID, from);
            } else {
                openStream(macID, *streamID, from);
            }
        }
        // Each address sends while the next ones come: the first fill much of the relay alone.
        flood.pump();
    }
    flood.pump(std::chrono::milliseconds(300));
    for (const auto& [macID, streamID, from] : unopened) {
        openStream(macID, streamID, from);
    }
    ASSERT_FALSE(HasFailure());
    flood.raise(2 * earlyBytes);
    // Until the relay takes nothing more.
    flood.pump(std::chrono::milliseconds(500));
    EXPECT_GE(stats().held, options.maxHeld / 2) << "the floods never came near the bound";

    auto& listener = client();
    ASSERT_EQ(listener.open(port, WelmoRelayURL::listen("bystander", "tok-b"), "127.0.0.60"), 101);
    auto& device = client();
    ASSERT_EQ(device.open(port, WelmoRelayURL::connect("bystander"), "127.0.0.61"), 101);
    auto streamID = WelmoRelayURL::announcedStream(listener.read().value_or(""));
    ASSERT_TRUE(streamID);
    auto& stream = client();
    ASSERT_EQ(stream.open(port, WelmoRelayURL::stream("bystander", *streamID, "tok-b"), "127.0.0.60"), 101);
    for (int i = 0; i < 5; ++i) {
        std::string message = std::string(60, 'b') + std::to_string(1000 + i);
        ASSERT_TRUE(device.write(message, std::chrono::seconds(10)));
        ASSERT_EQ(stream.read(std::chrono::seconds(10)), message) << "round trip " << i;
        ASSERT_TRUE(stream.write(message, std::chrono::seconds(10)));
        ASSERT_EQ(device.read(std::chrono::seconds(10)), message) << "round trip " << i;
    }
    EXPECT_LE(stats().mostHeld, options.maxHeld);
}

INSTANTIATE_TEST_SUITE_P(Cases, RoomTest,
                         ::testing::Values(Case{"EarlyData", true}, Case{"NoEarlyData", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
