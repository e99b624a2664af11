// Every byte given to a channel comes out at the other end once and in order, whoever seals and
// opens its pieces: frames of random sizes both ways at once from two sending threads, with a reader
// that stalls now and then until the other side has a backlog, and a channel whose shared workers
// are all busy elsewhere.

#include "Channels.hpp"
#include "RemoteCore/PieceWorkers.hpp"
#include "RemoteCore/TCPPipe.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>

using namespace welmo;
using namespace welmo::testing;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

Bytes patterned(size_t size, uint32_t seed) {
    Bytes data(size);
    std::mt19937 bytes(seed);
    for (auto& b : data) {
        b = uint8_t(bytes());
    }
    return data;
}

// Sizes around every boundary the channel cuts at (the inline limit, a piece, a pipe message), and
// random ones up to a few pieces' worth and beyond a megabyte.
std::vector<size_t> frameSizes(std::mt19937& random, size_t count) {
    const size_t edges[] = {1, 16'377, 16'378, 59'993, 59'994, 120'000, 1'048'576, 3'000'000};
    std::vector<size_t> sizes(std::begin(edges), std::end(edges));
    while (sizes.size() < count) {
        switch (random() % 3) {
        case 0:
            sizes.push_back(1 + random() % 2'000);
            break;
        case 1:
            sizes.push_back(1 + random() % 300'000);
            break;
        default:
            sizes.push_back(1 + random() % 2'500'000);
            break;
        }
    }
    std::shuffle(sizes.begin(), sizes.end(), random);
    return sizes;
}

struct Side {
    Loop loop;
    std::shared_ptr<SecureChannel> channel;
    std::shared_ptr<ChannelLog> log = std::make_shared<ChannelLog>();
};

TEST(SecureChannelBytes, RandomFramesBothWaysAtOnceWithAStallingReaderArriveExactly) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    Side phone, mac;
    tcp::acceptor acceptor(mac.loop.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(phone.loop.io);
    client.connect(acceptor.local_endpoint());
    auto macKey = X25519PrivateKey::generate();
    phone.channel = SecureChannel::make(TCPPipe::make(std::move(client)), NoiseIK::Role::initiator,
                                        X25519PrivateKey::generate(), macKey.publicKey(), phone.loop.queue());
    mac.channel = SecureChannel::make(TCPPipe::make(acceptor.accept()), NoiseIK::Role::responder, macKey,
                                      std::nullopt, mac.loop.queue());
    mac.channel->authorize = [](const X25519PublicKey&, const Bytes&) -> std::optional<Bytes> {
        return bytesOfText("{}");
    };
    phone.log->watch(*phone.channel);
    // The mac's reader stalls on every fifth frame until the phone holds a backlog for it (or a
    // while has passed), so that the phone's socket fills and the phone holds back, then pours on.
    size_t macFrames = 0;
    mac.channel->onEvent = [log = mac.log, phoneChannel = phone.channel.get(),
                            &macFrames](const SecureChannel::Event& e) {
        if (e.kind == SecureChannel::Event::Kind::frame && ++macFrames % 5 == 0) {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (phoneChannel->unsentBytes() < (size_t(1) << 20) &&
                   std::chrono::steady_clock::now() < until) {
                std::this_thread::yield();
            }
        }
        std::lock_guard g(log->lock);
        if (e.kind == SecureChannel::Event::Kind::frame) {
            log->frames.push_back(e.frame);
        } else if (e.kind == SecureChannel::Event::Kind::ready) {
            log->peerHello = e.peerHello;
        } else {
            log->closed = e.reason;
        }
        log->changed.notify_all();
    };
    mac.loop.run([&] {
        mac.channel->start();
        return 0;
    });
    phone.loop.run([&] {
        phone.channel->start(bytesOfText("{}"));
        return 0;
    });
    ASSERT_TRUE(phone.log->waitReady());
    ASSERT_TRUE(mac.log->waitReady());

    auto makeFrames = [&](const char* prefix, uint32_t salt) {
        std::vector<TermFrame> frames;
        for (size_t size : frameSizes(random, 40)) {
            std::string session = prefix + std::to_string(frames.size());
            frames.push_back(
                frames.size() % 7 == 3
                    ? TermFrame::control(TermMessage{.op = session})
                    : TermFrame::output(session, patterned(size, salt + uint32_t(frames.size()))));
        }
        return frames;
    };
    const auto toMac = makeFrames("m", seed);
    const auto toPhone = makeFrames("p", seed ^ 0x5a5a5a5a);

    auto pour = [](SecureChannel& channel, const std::vector<TermFrame>& frames) {
        for (const auto& frame : frames) {
            if (!waitUntilNotBacklogged(channel)) {
                return;
            }
            channel.send(frame);
        }
    };
    std::thread toMacThread(pour, std::ref(*phone.channel), std::cref(toMac));
    std::thread toPhoneThread(pour, std::ref(*mac.channel), std::cref(toPhone));
    toMacThread.join();
    toPhoneThread.join();

    for (auto [log, sent, name] :
         {std::tuple{mac.log, &toMac, "to the mac"}, std::tuple{phone.log, &toPhone, "to the phone"}}) {
        for (size_t i = 0; i < sent->size(); ++i) {
            auto got = log->nextFrame(std::chrono::seconds(60));
            ASSERT_TRUE(got) << name << " " << i;
            ASSERT_TRUE(*got == (*sent)[i])
                << name << " " << i << ": " << got->session << " of " << got->bytes.size() << " bytes";
        }
        std::lock_guard g(log->lock);
        EXPECT_TRUE(log->frames.empty()) << name;
        EXPECT_FALSE(log->closed) << name;
    }
    phone.loop.run([&] {
        phone.channel->close();
        return 0;
    });
    EXPECT_EQ(mac.log->waitClosed(), std::nullopt);
    phone.loop.finish();
    mac.loop.finish();
}

// The far end done by hand over a blocking socket, so that nothing of it needs the workers.
struct RawPeer : NetTest {
    X25519PrivateKey macKey = X25519PrivateKey::generate();
    asio::io_context rawIO;
    tcp::socket raw{rawIO};
    std::optional<NoiseIK::Transport> transport;

    // One pipe message, or nothing when none came within the deadline.
    std::optional<Bytes> read(std::chrono::seconds limit = std::chrono::seconds(10)) {
        auto until = std::chrono::steady_clock::now() + limit;
        auto waitReadable = [&] {
            for (;;) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    return false;
                }
                pollfd p{raw.native_handle(), POLLIN, 0};
                if (::poll(&p, 1, int(left.count())) > 0) {
                    return true;
                }
            }
        };
        uint8_t h[4];
        size_t have = 0;
        Bytes body;
        while (have < 4) {
            if (!waitReadable()) {
                return std::nullopt;
            }
            have += raw.read_some(asio::buffer(h + have, 4 - have));
        }
        body.resize(uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | uint32_t(h[3]));
        for (have = 0; have < body.size();) {
            if (!waitReadable()) {
                return std::nullopt;
            }
            have += raw.read_some(asio::buffer(body.data() + have, body.size() - have));
        }
        return body;
    }
};

TEST_F(RawPeer, ALargeFrameGoesOutWhileEveryWorkerIsBusyElsewhereAndInOrderOnceTheyHelp) {
    tcp::acceptor acceptor(rawIO, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(loop.io);
    client.connect(acceptor.local_endpoint());
    raw = acceptor.accept();
    auto phone = keep(SecureChannel::make(TCPPipe::make(std::move(client)), NoiseIK::Role::initiator,
                                          X25519PrivateKey::generate(), macKey.publicKey(), loop.queue()));
    auto log = std::make_shared<ChannelLog>();
    log->watch(*phone);
    loop.run([&] {
        phone->start(bytesOfText("{}"));
        return 0;
    });
    NoiseIK noise(NoiseIK::Role::responder, macKey, std::nullopt, bytesOf(SecureChannel::prologue));
    auto first = read();
    ASSERT_TRUE(first);
    noise.readMessageA(*first);
    auto reply = noise.writeMessageB(bytesOfText("{}"));
    Bytes out{0, 0, 0, uint8_t(reply.first.size())};
    out.insert(out.end(), reply.first.begin(), reply.first.end());
    asio::write(raw, asio::buffer(out));
    transport = std::move(reply.second);
    ASSERT_TRUE(log->waitReady());

    const TermFrame big = TermFrame::output("s", patterned(1'000'000, 9));
    // The frame after it is still going out when the workers come free and the last ones are given:
    // its pieces and theirs are sealed by the loop and by workers at once, and still go out in order.
    const std::vector<TermFrame> after = {TermFrame::output("t", patterned(2'000'000, 10)),
                                          TermFrame::output("u", patterned(60'001, 11)),
                                          TermFrame::output("v", patterned(3, 12))};
    Bytes expected = big.encoded();
    for (const auto& frame : after) {
        Bytes encoded = frame.encoded();
        expected.insert(expected.end(), encoded.begin(), encoded.end());
    }
    Bytes received;
    auto readPiece = [&] {
        auto piece = read();
        if (!piece) {
            return false;
        }
        Bytes plain = transport->receive.decryptWithAd({}, *piece);
        EXPECT_LE(plain.size(), SecureChannel::pieceSize);
        received.insert(received.end(), plain.begin(), plain.end());
        return true;
    };
    {
        HeldWorkers held;
        phone->send(big);
        phone->send(after[0]);
        while (received.size() < big.encoded().size()) {
            ASSERT_TRUE(readPiece()) << "while every worker is busy, after " << received.size() << " bytes";
        }
        held.release();
        for (size_t i = 1; i < after.size(); ++i) {
            phone->send(after[i]);
        }
    }
    while (received.size() < expected.size()) {
        ASSERT_TRUE(readPiece()) << "after " << received.size() << " of " << expected.size() << " bytes";
    }
    EXPECT_EQ(received, expected);
    raw.close();
}

} // namespace
