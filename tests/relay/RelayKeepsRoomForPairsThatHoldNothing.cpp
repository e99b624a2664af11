// Many addresses fill the relay one after another: each a Mac listening and devices sending
// messages of the largest size, the Mac's streams opened with a small receive buffer and never read,
// with and without the devices sending all they may before their streams open. What they hold
// together stays within the whole; a pair of another address opened before the flood passes its
// small messages throughout, one opened while the flood goes on passes them too, and neither is
// left behind when the flood's sockets all close at once. From 100 addresses to 500.
#include "FrameFlood.hpp"
#include "RawClient.hpp"
#include "Relay.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>
#include <thread>

using namespace welmo;
using namespace welmo::testing;

namespace {

constexpr size_t devicesPerAddress = 2;
// The largest message the relay passes on.
constexpr size_t frameSize = 1'048'576;
// What a device may send before its stream opens.
constexpr size_t earlyBytes = 1'048'576;

struct Case {
    const char* name;
    bool early;
    size_t addresses;
    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

struct RoomTest : RelayTest, ::testing::WithParamInterface<Case> {
    std::vector<std::unique_ptr<RawClient>> clients;
    // The bystanders' sockets, which stay when the flood's close.
    std::vector<std::unique_ptr<RawClient>> bystanders;
    FrameFlood flood{maskedHead(0x82, frameSize) + std::string(frameSize, 'f')};
    std::thread flooding;

    void TearDown() override {
        endFlood();
        for (auto* all : {&clients, &bystanders}) {
            for (auto& c : *all) {
                ::shutdown(c->lowest().native_handle(), SHUT_RDWR);
            }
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

    // The flood goes on meanwhile, on a thread of its own.
    void floodOn() {
        flooding = std::thread([this] { flood.pump(std::chrono::hours(1)); });
    }
    void endFlood() {
        flood.going = false;
        if (flooding.joinable()) {
            flooding.join();
        }
    }

    struct Pair {
        RawClient* device;
        RawClient* stream;
    };

    // A bystander's Mac listening and one device of it paired, from addresses of its own.
    Pair bystanderPair(const std::string& macID, int n) {
        auto& listener = *bystanders.emplace_back(std::make_unique<RawClient>());
        auto& device = *bystanders.emplace_back(std::make_unique<RawClient>());
        auto& stream = *bystanders.emplace_back(std::make_unique<RawClient>());
        std::string mac = "127.0.1." + std::to_string(n);
        std::string phone = "127.0.2." + std::to_string(n);
        EXPECT_EQ(listener.open(server->port(), WelmoRelayURL::listen(macID, "tok-" + macID), mac), 101);
        EXPECT_EQ(device.open(server->port(), WelmoRelayURL::connect(macID), phone), 101);
        auto streamID = WelmoRelayURL::announcedStream(listener.read().value_or(""));
        EXPECT_TRUE(streamID);
        EXPECT_EQ(stream.open(server->port(),
                              WelmoRelayURL::stream(macID, streamID.value_or("-"), "tok-" + macID), mac),
                  101);
        return {&device, &stream};
    }

    // Small messages there and back; what went wrong, if anything.
    static ::testing::AssertionResult roundTrips(Pair pair, int count, const std::string& when) {
        for (int i = 0; i < count; ++i) {
            std::string message = std::string(60, 'b') + std::to_string(1000 + i);
            if (!pair.device->write(message) || pair.stream->read() != message) {
                return ::testing::AssertionFailure() << when << ": message " << i << " did not reach the Mac";
            }
            if (!pair.stream->write(message) || pair.device->read() != message) {
                return ::testing::AssertionFailure()
                       << when << ": answer " << i << " did not reach the device";
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_P(RoomTest, ManyAddressesFillingTheRelayLeaveRoomForAPairThatHoldsNothing) {
    const bool early = GetParam().early;
    const size_t addresses = GetParam().addresses;
    ASSERT_TRUE(allowDescriptors(4 * addresses * (2 * devicesPerAddress + 1) + 1024));
    relay::RelayOptions options;
    // Room for the sockets of 500 addresses within the quarter of the whole they may keep.
    options.maxHeld = 128 * 1'048'576;
    options.maxHeldPerSource = 1'048'576;
    options.maxBuffered = earlyBytes;
    options.openingTime = std::chrono::seconds(120);
    options.log = [](const std::string&) {};
    startRelay(options);
    uint16_t port = server->port();
    flood.most = early ? earlyBytes : 2 * earlyBytes;
    Pair before = bystanderPair("before", 1);
    ASSERT_TRUE(roundTrips(before, 1, "before the flood"));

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
        if (a % 50 == 49) {
            ASSERT_TRUE(roundTrips(before, 1, "while the flood's addresses come"));
        }
    }
    flood.pump(std::chrono::milliseconds(300));
    for (const auto& [macID, streamID, from] : unopened) {
        openStream(macID, streamID, from);
    }
    ASSERT_FALSE(HasFailure());
    flood.raise(SIZE_MAX);
    // Until the relay takes nothing more.
    flood.pump(std::chrono::milliseconds(500));
    EXPECT_GE(stats().held, options.maxHeld / 2) << "the floods never came near the bound";

    floodOn();
    EXPECT_TRUE(roundTrips(before, 5, "in the flood"));
    Pair during = bystanderPair("during", 2);
    EXPECT_TRUE(roundTrips(during, 5, "a pair opened in the flood"));
    EXPECT_TRUE(roundTrips(before, 5, "in the flood, after a pair opened"));
    EXPECT_LE(stats().mostHeld, options.maxHeld);

    // Every socket of the flood closes at once: those the relay still reads from, with what they
    // sent unread, end together.
    endFlood();
    clients.clear();
    EXPECT_TRUE(roundTrips(before, 5, "as the flood ends"));
    EXPECT_TRUE(roundTrips(during, 5, "as the flood ends"));
    Pair after = bystanderPair("after", 3);
    EXPECT_TRUE(roundTrips(after, 5, "a pair opened as the flood ends"));
}

// Cases as many addresses, and two and five times as many.
INSTANTIATE_TEST_SUITE_P(Cases, RoomTest,
                         ::testing::Values(Case{"EarlyData", true, 100}, Case{"NoEarlyData", false, 100},
                                           Case{"EarlyDataFrom200", true, 200},
                                           Case{"NoEarlyDataFrom200", false, 200},
                                           Case{"EarlyDataFrom500", true, 500},
                                           Case{"NoEarlyDataFrom500", false, 500}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
