// What one client address can make the relay hold across all its ids and sockets is bounded: pairs
// whose device stops reading, devices that send much before their stream opens, sockets in number.
// At the bound the source reads nothing more while other addresses are served, and what it held is
// given back when its sockets go.
#include "RawClient.hpp"
#include "Relay.hpp"
#include "tools/welmo-relay/Holdings.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

using namespace welmo;
using namespace welmo::testing;

namespace {

constexpr size_t messageSize = 256 * 1024;
constexpr size_t perSource = 4 * 1'048'576;
// A socket of the source may finish the message it was reading when the bound was reached, and may
// have a read under way: a few pieces each, far below what the pairs would hold without the bound.
constexpr size_t slackPerSocket = messageSize + 384 * 1024;

struct Trims;

struct HoldsTest : RelayTest {
    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<std::thread> floods;
    std::atomic<size_t> sentBytes{0};

    void TearDown() override {
        // Floods blocked on sockets the relay no longer reads end with their sockets.
        for (auto& c : clients) {
            ::shutdown(c->ws.next_layer().native_handle(), SHUT_RDWR);
        }
        for (auto& t : floods) {
            t.join();
        }
        RelayTest::TearDown();
    }

    RawClient& client() { return *clients.emplace_back(std::make_unique<RawClient>()); }

    relay::RelayStats stats() {
        return relayLoop.run([&] { return server->stats(); });
    }

    // `client` sends `count` messages from a thread of its own, each as soon as the relay takes it.
    void flood(RawClient& c, size_t count) {
        floods.emplace_back([this, &c, count] {
            std::string message(messageSize, 'x');
            for (size_t i = 0; i < count && c.write(message, std::chrono::seconds(120)); ++i) {
                sentBytes += message.size();
            }
        });
    }

    // A Mac on `macID` from `from`, a device joined to it from `from` too: the device and the
    // Mac's stream; the listener stays open.
    std::pair<RawClient*, RawClient*> pair(const std::string& macID, const std::string& from) {
        uint16_t port = server->port();
        auto& listener = client();
        EXPECT_EQ(listener.open(port, WelmoRelayURL::listen(macID, "tok-" + macID), from), 101);
        auto& device = client();
        EXPECT_EQ(device.open(port, WelmoRelayURL::connect(macID), from), 101);
        auto announcement = listener.read();
        EXPECT_TRUE(announcement);
        auto streamID = WelmoRelayURL::announcedStream(announcement.value_or(""));
        auto& stream = client();
        EXPECT_EQ(
            stream.open(port, WelmoRelayURL::stream(macID, streamID.value_or("x"), "tok-" + macID), from),
            101);
        return {&device, &stream};
    }

    // Whether every flood has stopped, stuck on a socket the relay no longer reads: nothing more was
    // sent over two looks 300 ms apart.
    bool floodsStalled() {
        size_t before = 0;
        return waitUntil([&] {
            size_t now = sentBytes.load();
            bool still = now == before;
            before = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return still && sentBytes.load() == now;
        });
    }
    std::pair<RawClient*, RawClient*> burst(relay::RelayOptions options, Trims& trims);
    void endBurst();

    // The relay still joins a pair from another address and carries its messages both ways.
    void othersAreServed() {
        auto [device, stream] = pair("other", "127.0.0.60");
        for (int i = 0; i < 3; ++i) {
            std::string ping = "ping " + std::to_string(i);
            ASSERT_TRUE(device->write(ping, std::chrono::seconds(10)));
            EXPECT_EQ(stream->read(std::chrono::seconds(10)), ping);
            ASSERT_TRUE(stream->write(ping + " back", std::chrono::seconds(10)));
            EXPECT_EQ(device->read(std::chrono::seconds(10)), ping + " back");
        }
    }
};

TEST_F(HoldsTest, PairsWhoseDevicesStopReadingHoldNoMoreThanTheirSourcesBound) {
    relay::RelayOptions options;
    options.maxHeldPerSource = perSource;
    startRelay(options);
    // Eight pairs from one address, each able to queue 2 MiB on its own: 16 MiB without the bound.
    constexpr size_t pairs = 8;
    for (size_t i = 0; i < pairs; ++i) {
        auto [device, stream] = pair("mac" + std::to_string(i), "127.0.0.50");
        ASSERT_FALSE(HasFailure());
        (void)device;
        flood(*stream, 64);
    }
    // The floods stop where the relay stops reading them.
    ASSERT_TRUE(
        waitUntil([&] { return stats().mostHeldByOneSource + relay::Holdings::minRoom > perSource; }));
    ASSERT_TRUE(floodsStalled());
    othersAreServed();

    auto s = stats();
    EXPECT_LE(s.mostHeldByOneSource, perSource + pairs * slackPerSocket);
    EXPECT_LT(s.mostHeldByOneSource, pairs * options.maxQueued) << "nothing bounded the source";
    EXPECT_LE(s.mostHeld, s.mostHeldByOneSource + 2 * 1'048'576);

    // The source's sockets go: everything held for them is given back.
    for (auto& c : clients) {
        ::shutdown(c->ws.next_layer().native_handle(), SHUT_RDWR);
    }
    EXPECT_TRUE(waitUntil([&] { return stats().held == 0; })) << stats().held;
}

TEST_F(HoldsTest, DevicesSendingMuchBeforeTheirStreamOpensHoldNoMoreThanTheirSourcesBound) {
    relay::RelayOptions options;
    options.maxHeldPerSource = perSource;
    // The Mac never opens the streams; the devices wait for it long enough to be measured, and are
    // then sent away (a socket held back does not read, so it hears its device leave only then).
    options.openingTime = std::chrono::seconds(15);
    startRelay(options);
    uint16_t port = server->port();
    auto& listener = client();
    ASSERT_EQ(listener.open(port, WelmoRelayURL::listen("mac", "tok-mac"), "127.0.0.40"), 101);
    // Sixteen devices of one address, each allowed 4 MiB before its stream: 64 MiB without the bound.
    constexpr size_t devices = 16;
    for (size_t i = 0; i < devices; ++i) {
        auto& device = client();
        ASSERT_EQ(device.open(port, WelmoRelayURL::connect("mac"), "127.0.0.41"), 101);
        flood(device, 15);
    }
    ASSERT_TRUE(
        waitUntil([&] { return stats().mostHeldByOneSource + relay::Holdings::minRoom > perSource; }));
    ASSERT_TRUE(floodsStalled());
    othersAreServed();

    auto s = stats();
    EXPECT_LE(s.mostHeldByOneSource, perSource + devices * slackPerSocket);
    for (auto& c : clients) {
        ::shutdown(c->ws.next_layer().native_handle(), SHUT_RDWR);
    }
    EXPECT_TRUE(waitUntil([&] { return stats().held == 0; }, std::chrono::seconds(90))) << stats().held;
}

// Heap trims the relay asks for, each with when it came.
struct Trims {
    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> at;

    void hook(relay::RelayOptions& options) {
        options.trimHeap = [this] {
            std::lock_guard l(lock);
            at.push_back(std::chrono::steady_clock::now());
        };
    }
    std::vector<std::chrono::steady_clock::time_point> taken() {
        std::lock_guard l(lock);
        return at;
    }
};

// A pair passing one message after another, each a round trip from device to stream, `every` apart.
struct Pinger {
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> pinging{true};
    std::atomic<bool> failed{false};
    // When the last message that went through was sent: the relay read it after that.
    std::atomic<Clock::time_point> lastSent{};
    // Messages that went through.
    std::atomic<size_t> passed{0};
    std::thread thread;

    Pinger(RawClient& device, RawClient& stream, std::chrono::milliseconds every) {
        thread = std::thread([this, &device, &stream, every] {
            for (int i = 0; pinging; ++i) {
                std::string ping = "ping " + std::to_string(i);
                auto sent = Clock::now();
                if (!device.write(ping, std::chrono::seconds(30)) ||
                    stream.read(std::chrono::seconds(30)) != ping) {
                    failed = true;
                    return;
                }
                lastSent = sent;
                ++passed;
                std::this_thread::sleep_for(every);
            }
        });
    }
    void stop() {
        pinging = false;
        if (thread.joinable()) {
            thread.join();
        }
    }
    ~Pinger() { stop(); }
};

// A relay with `options`, its trims told to `trims`, and a bystander's pair (returned); then twelve
// pairs from three addresses whose Mac stops reading, about 24 MiB held in all (past the mark after
// which memory is given back).
std::pair<RawClient*, RawClient*> HoldsTest::burst(relay::RelayOptions options, Trims& trims) {
    trims.hook(options);
    startRelay(options);
    auto bystander = pair("bystander", "127.0.0.70");
    for (int i = 0; i < 12; ++i) {
        auto [device, stream] = pair("burst" + std::to_string(i), "127.0.0." + std::to_string(71 + i % 3));
        if (HasFailure()) {
            return bystander;
        }
        (void)stream;
        flood(*device, 64);
    }
    EXPECT_TRUE(waitUntil([&] { return stats().held > 20 * 1'048'576; })) << stats().held;
    return bystander;
}

// The burst's sockets go, past the bystander's listener, device and stream.
void HoldsTest::endBurst() {
    for (size_t c = 3; c < clients.size(); ++c) {
        ::shutdown(clients[c]->ws.next_layer().native_handle(), SHUT_RDWR);
    }
    EXPECT_TRUE(waitUntil([&] { return stats().held < 4 * 1'048'576; })) << stats().held;
}

// What a burst made the relay hold goes back to the system once the burst is over, but not while
// pairs are still passing messages: giving it back stops the relay's loop for milliseconds, which a
// message under way would wait, and more so the larger the burst (a flood of thousands of sockets
// ending together).
TEST_F(HoldsTest, MemoryABurstTookGoesBackOnceNoPairIsPassingMessages) {
    relay::RelayOptions options;
    options.trimWhenQuietFor = std::chrono::seconds(3);
    // However long the burst takes to end on a slow machine.
    options.trimAtLatestAfter = std::chrono::hours(1);
    Trims trims;
    auto [bystander, bystanderStream] = burst(options, trims);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(trims.taken().empty()) << "trimmed in the middle of the burst";

    // The burst ends while the bystander goes on passing messages.
    Pinger pinger(*bystander, *bystanderStream, std::chrono::milliseconds(10));
    endBurst();
    // Fifty more messages after the burst has gone.
    size_t passedAtEnd = pinger.passed;
    EXPECT_TRUE(waitUntil([&] { return pinger.passed >= passedAtEnd + 50 || pinger.failed; }));
    pinger.stop();
    ASSERT_FALSE(pinger.failed);
    EXPECT_TRUE(trims.taken().empty()) << "trimmed while a pair was passing messages";

    // Quiet now: the memory goes back.
    ASSERT_TRUE(waitUntil([&] { return !trims.taken().empty(); }, std::chrono::seconds(60)));
    EXPECT_GE(trims.taken().front(), pinger.lastSent.load() + options.trimWhenQuietFor);
    EXPECT_EQ(trims.taken().size(), 1u);
}

// Someone always passing a message (a busy relay, or a peer sending a byte more often than the
// relay's quiet time) never leaves the relay quiet: what the burst took still goes back, later.
TEST_F(HoldsTest, MemoryABurstTookGoesBackEvenIfPairsNeverStopPassingMessages) {
    relay::RelayOptions options;
    options.trimWhenQuietFor = std::chrono::seconds(1);
    options.trimAtLatestAfter = std::chrono::seconds(4);
    Trims trims;
    auto [bystander, bystanderStream] = burst(options, trims);
    ASSERT_FALSE(HasFailure());

    // A message every 300 ms, from before the burst ends until long after the trim was due.
    Pinger pinger(*bystander, *bystanderStream, std::chrono::milliseconds(300));
    endBurst();
    EXPECT_TRUE(waitUntil([&] { return !trims.taken().empty() || pinger.failed; }, std::chrono::seconds(60)))
        << "never trimmed";
    pinger.stop();
    ASSERT_FALSE(pinger.failed);
    EXPECT_EQ(trims.taken().size(), 1u);
}

// Many addresses, each far below its own bound, and every socket of theirs able to read: the whole
// never goes past its bound (no socket reads a piece beyond it after the check), and others are still
// served meanwhile.
TEST_F(HoldsTest, ManyAddressesTogetherHoldNoMoreThanTheWholesBound) {
    relay::RelayOptions options;
    options.maxHeld = 6 * 1'048'576;
    options.openingTime = std::chrono::seconds(30);
    startRelay(options);
    uint16_t port = server->port();
    // Pairs whose device stops reading, from twelve addresses.
    for (int a = 1; a <= 12; ++a) {
        auto [device, stream] = pair("mac" + std::to_string(a), "127.0.1." + std::to_string(a));
        ASSERT_FALSE(HasFailure());
        (void)device;
        flood(*stream, 64);
    }
    // Devices sending before their stream opens (the Mac never opens it), from eight more.
    auto& listener = client();
    ASSERT_EQ(listener.open(port, WelmoRelayURL::listen("early", "tok-early"), "127.0.2.1"), 101);
    for (int a = 1; a <= 8; ++a) {
        for (int d = 0; d < 2; ++d) {
            auto& device = client();
            ASSERT_EQ(device.open(port, WelmoRelayURL::connect("early"), "127.0.3." + std::to_string(a)),
                      101);
            flood(device, 15);
        }
    }
    // The floods fill the whole before they stop.
    ASSERT_TRUE(waitUntil([&] { return stats().mostHeld >= options.maxHeld / 2; }));
    ASSERT_TRUE(floodsStalled());
    othersAreServed();

    auto s = stats();
    EXPECT_LE(s.mostHeld, options.maxHeld);
    EXPECT_GE(s.mostHeld, options.maxHeld / 2) << "the floods never came near the bound";
}

// Many sockets with large pieces ready at once: a turn of the relay's loop copies in no more than
// its share of them, the others read in the turns after, and a small message of another pair is not
// kept waiting behind them all.
TEST_F(HoldsTest, ManySocketsReadyAtOnceReadNoMoreThanATurnsShareInOneTurn) {
    relay::RelayOptions options;
    options.maxReadPerTurn = 1'048'576;
    startRelay(options);
    // Held by the floods too: they write on until the sockets end, after the test's body.
    auto frame =
        std::make_shared<const std::string>(maskedHead(0x82, 1'048'576) + std::string(1'048'576, 'm'));
    for (int a = 1; a <= 16; ++a) {
        auto [device, stream] = pair("mac" + std::to_string(a), "127.0.4." + std::to_string(a));
        ASSERT_FALSE(HasFailure());
        (void)device;
        floods.emplace_back([this, stream = stream, frame] {
            boost::system::error_code ec;
            for (int i = 0; i < 16 && !ec; ++i) {
                boost::asio::write(stream->ws.next_layer(), boost::asio::buffer(*frame), ec);
                sentBytes += ec ? 0 : frame->size();
            }
        });
    }
    ASSERT_TRUE(waitUntil([&] { return sentBytes >= 16 * frame->size(); }));
    ASSERT_TRUE(floodsStalled());
    othersAreServed();

    auto s = stats();
    EXPECT_GT(s.mostReadInOneTurn, 0u);
    EXPECT_LE(s.mostReadInOneTurn, options.maxReadPerTurn);
}

TEST_F(HoldsTest, OneAddressOpensNoMoreSocketsThanItsShareAcrossAllIds) {
    relay::RelayOptions options;
    options.maxSocketsPerSource = 4;
    startRelay(options);
    uint16_t port = server->port();
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(client().open(port, WelmoRelayURL::listen("mac" + std::to_string(i), "tok"), "127.0.0.30"),
                  101);
    }
    EXPECT_EQ(client().open(port, WelmoRelayURL::listen("mac9", "tok"), "127.0.0.30"), 429);
    EXPECT_EQ(client().open(port, WelmoRelayURL::listen("mac9", "tok"), "127.0.0.31"), 101);
    // A socket that goes frees its place.
    ::shutdown(clients[0]->ws.next_layer().native_handle(), SHUT_RDWR);
    EXPECT_TRUE(waitUntil(
        [&] { return client().open(port, WelmoRelayURL::listen("mac8", "tok"), "127.0.0.30") == 101; }));
}

} // namespace
