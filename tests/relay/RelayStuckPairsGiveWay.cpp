// A relay filled by pairs whose Mac never reads, from many addresses, while an honest pair moves
// large messages its Mac reads slowly: a newcomer's pair, holding nothing, still passes its message,
// and the room it needs comes from a stuck pair, never from the one whose bytes move; the log says
// why that pair gave way.
#include "FrameFlood.hpp"
#include "RawClient.hpp"
#include "Relay.hpp"

#include <array>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <thread>

using namespace welmo;
using namespace welmo::testing;

namespace stuckpairs {

constexpr size_t MiB = 1'048'576;
constexpr const char* stuckRule = "relay full, and its pair has made no progress for longest";

struct StuckPairsTest : RelayTest, ::testing::WithParamInterface<size_t> {
    std::vector<std::unique_ptr<RawClient>> clients;
    FrameFlood flood{maskedHead(0x82, MiB) + std::string(MiB, 'f')};
    std::vector<std::thread> threads;
    // What the threads share with the test, here so that they outlive a test that stops early.
    std::atomic<bool> going{true};
    std::atomic<bool> stopHonest{false}, honestBroken{false}, honestDone{false};
    std::atomic<int> honestWhole{0};

    void TearDown() override {
        going = false;
        for (auto& c : clients) {
            ::shutdown(c->lowest().native_handle(), SHUT_RDWR);
        }
        for (auto& t : threads) {
            t.join();
        }
        RelayTest::TearDown();
    }

    RawClient& client() { return *clients.emplace_back(std::make_unique<RawClient>()); }

    struct Pair {
        RawClient* device;
        RawClient* stream;
    };

    // A Mac listening from `mac` and one device of it from `phone`, joined; the Mac's stream with a
    // receive buffer of `receiveBuffer` when given.
    Pair pair(const std::string& macID, const std::string& mac, const std::string& phone,
              int receiveBuffer = 0) {
        auto& listener = client();
        auto& device = client();
        EXPECT_EQ(listener.open(server->port(), WelmoRelayURL::listen(macID, "tok-" + macID), mac), 101);
        EXPECT_EQ(device.open(server->port(), WelmoRelayURL::connect(macID), phone), 101);
        auto streamID = WelmoRelayURL::announcedStream(listener.read().value_or(""));
        EXPECT_TRUE(streamID);
        auto& stream = client();
        EXPECT_EQ(stream.open(server->port(),
                              WelmoRelayURL::stream(macID, streamID.value_or("-"), "tok-" + macID), mac,
                              receiveBuffer),
                  101);
        return {&device, &stream};
    }

    // The next message, read a little at a time with a pause between: a slow Mac that keeps up.
    static std::optional<std::string> readSlowly(RawClient& c) {
        std::string message;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            std::array<char, 16 * 1024> piece;
            std::optional<rawnet::error_code> result;
            size_t got = 0;
            c.ws.async_read_some(rawnet::asio::buffer(piece), [&](const rawnet::error_code& ec, size_t n) {
                result = ec;
                got = n;
            });
            if (!c.run(result) || *result || std::chrono::steady_clock::now() > until) {
                return std::nullopt;
            }
            message.append(piece.data(), got);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (!c.ws.is_message_done());
        return message;
    }
};

TEST_P(StuckPairsTest, ANewcomerGetsRoomFromAStuckPairNotFromOneWhoseBytesMove) {
    const size_t addresses = GetParam();
    // Each flood address: a Mac listening, a device and its stream; so too the honest pair and the
    // newcomer's.
    const size_t sockets = 3 * (addresses + 2);
    ASSERT_TRUE(allowDescriptors(sockets + 1024));
    relay::RelayOptions options;
    // Room for the sockets in their quarter of the whole and no more: the flood fills the rest.
    options.maxHeld = sockets * 4 * relay::Holdings::socketCost;
    options.maxHeldPerSource = MiB;
    options.maxBuffered = MiB;
    options.openingTime = std::chrono::seconds(120);
    options.log = notes.log();
    startRelay(options);

    // The honest pair, there before anyone: its device sends large messages until told to stop, its
    // Mac reads them slowly but steadily.
    Pair honest = pair("honest", "127.0.1.1", "127.0.2.1", 4096);
    auto honestMessage = [](int i) { return std::string(MiB - 64, char('A' + i % 26)); };
    threads.emplace_back([this, honest, honestMessage] {
        for (int i = 0; !stopHonest && honest.device->write(honestMessage(i)); ++i) {
        }
        honest.device->write("end");
    });
    threads.emplace_back([this, honest, honestMessage] {
        for (int i = 0;; ++i) {
            auto got = readSlowly(*honest.stream);
            if (got == "end") {
                honestDone = true;
                return;
            }
            if (got != honestMessage(i)) {
                honestBroken = true;
                return;
            }
            ++honestWhole;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return honestWhole > 0 || honestBroken; }));

    // The flood: from each address a device that sends all it may before its stream opens and then
    // on, to a stream opened with a small receive buffer and never read.
    for (size_t a = 0; a < addresses; ++a) {
        std::string from = "127.6." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1);
        std::string macID = "flood" + std::to_string(a);
        auto& listener = client();
        ASSERT_EQ(listener.open(server->port(), WelmoRelayURL::listen(macID, "tok-" + macID), from), 101);
        auto& device = client();
        ASSERT_EQ(device.open(server->port(), WelmoRelayURL::connect(macID), from), 101);
        int small = 64 * 1024;
        ::setsockopt(device.lowest().native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        flood.add(device.lowest().native_handle());
        auto streamID = WelmoRelayURL::announcedStream(listener.read().value_or(""));
        ASSERT_TRUE(streamID);
        flood.most = options.maxBuffered;
        flood.pump(std::chrono::milliseconds(50));
        ASSERT_EQ(client().open(server->port(), WelmoRelayURL::stream(macID, *streamID, "tok-" + macID), from,
                                4096),
                  101);
    }
    flood.raise(SIZE_MAX);
    flood.pump(std::chrono::milliseconds(500));

    // A newcomer, its pair holding nothing, passes its message both ways.
    Pair newcomer = pair("newcomer", "127.0.3.1", "127.0.4.1");
    std::string small(64, 'n');
    EXPECT_TRUE(newcomer.device->write(small));
    EXPECT_EQ(newcomer.stream->read(), small) << "the newcomer's message did not reach its Mac";
    EXPECT_TRUE(newcomer.stream->write(small));
    EXPECT_EQ(newcomer.device->read(), small) << "the answer did not reach the newcomer";

    stopHonest = true;
    EXPECT_TRUE(waitUntil([&] { return honestDone || honestBroken; }, std::chrono::seconds(120)));
    EXPECT_FALSE(honestBroken) << "the honest pair's message " << honestWhole << " did not arrive whole";

    // Room was made from the flood's stuck pairs, and the log says so.
    std::string said = notes.said();
    EXPECT_EQ(said.find("from 127.0."), std::string::npos) << said;
    auto first = said.find(std::string(": ") + stuckRule);
    ASSERT_NE(first, std::string::npos) << "no pair gave way as stuck:\n" << said;
    std::string line = said.substr(0, first);
    line = line.substr(line.rfind('\n') + 1);
    EXPECT_NE(line.find("from 127.6."), std::string::npos) << "the first to give way was " << line << "\n"
                                                           << said;
}

// Twice and five times as many flood addresses as the relay meets.
INSTANTIATE_TEST_SUITE_P(Addresses, StuckPairsTest, ::testing::Values(200, 500),
                         [](const auto& info) { return std::to_string(info.param); });

} // namespace stuckpairs
