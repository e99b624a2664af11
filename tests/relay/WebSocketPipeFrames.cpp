// The WebSocket pipe's own framing, byte for byte: against a server whose frames the test writes by
// hand (fragments, pings between them, frames right behind the upgrade answer, broken frames),
// against Beast's server, and through the relay between two pipes.
#include "RawClient.hpp"
#include "Relay.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sys/socket.h>

using namespace welmo;
using namespace welmo::testing;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A server frame (unmasked) as the bytes on the wire.
std::string frame(uint8_t first, std::string_view payload) {
    // The first byte carries FIN and the opcode. The length takes one of three forms: below 126 it
    // fits in the second byte; up to 0xffff it is 126 followed by two big-endian bytes (300 gives
    // 0x7e 0x01 0x2c); larger lengths are 127 followed by eight bytes. The mask bit is never set.
    std::string out(1, char(first));
    if (payload.size() < 126) {
        out += char(payload.size());
    } else if (payload.size() <= 0xffff) {
        out += char(126);
        out += char(payload.size() >> 8);
        out += char(payload.size() & 0xff);
    } else {
        out += char(127);
        // The eight length bytes are written most significant first.
        for (int shift = 56; shift >= 0; shift -= 8) {
            out += char((uint64_t(payload.size()) >> shift) & 0xff);
        }
    }
    return out + std::string(payload);
}

constexpr uint8_t fin = 0x80;
constexpr uint8_t textOp = 1, binaryOp = 2, closeOp = 8, pingOp = 9, pongOp = 10;

// The code is written as two big-endian bytes followed by the reason; closePayload(1000, "bye")
// gives 0x03 0xe8 'b' 'y' 'e'.
std::string closePayload(unsigned code, std::string_view reason = {}) {
    return std::string{char(code >> 8), char(code & 0xff)} + std::string(reason);
}

// A frame the client sent, unmasked.
struct ClientFrame {
    bool fin = false;
    bool masked = false;
    uint8_t opcode = 0;
    // Filled only when `masked` is set; readFrame uses it to unmask `payload` before returning.
    std::array<uint8_t, 4> key{};
    std::string payload;
};

// One connection at a time: the upgrade answered by hand (with whatever the test puts right behind
// the answer), then raw bytes both ways. Every read waits 30 s at most.
struct HandServer {
    asio::io_context io;
    // Port 0 lets the system choose. The acceptor lives as long as the server, so each upgrade()
    // call accepts the next connection on the same port.
    tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
    std::optional<tcp::socket> socket;

    uint16_t port() const { return acceptor.local_endpoint().port(); }
    Url url() const { return *Url::parse("ws://127.0.0.1:" + std::to_string(port()) + "/x"); }

    // Accepts, reads the upgrade request and answers it; `accept` replaces the proper key answer.
    void upgrade(const std::string& rightAfter = {}, std::optional<std::string> accept = std::nullopt) {
        // Replacing the optional destroys the previous connection's socket, so each test case
        // starts on a fresh connection.
        socket.emplace(io);
        acceptor.accept(*socket);
        // The receive timeout makes the recv calls in readExact and ended return instead of
        // blocking forever when the client sends nothing.
        timeval limit{30, 0};
        ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        beast::flat_buffer buffer;
        http::request<http::empty_body> request;
        http::read(*socket, buffer, request);
        ASSERT_TRUE(websocket::is_upgrade(request));
        websocket::detail::sec_ws_accept_type proper;
        // This is the accept value the request's key calls for; a test passes `accept` to put a
        // wrong one in its place.
        websocket::detail::make_sec_ws_accept(proper, request[http::field::sec_websocket_key]);
        std::string answer =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            accept.value_or(std::string(proper.data(), proper.size())) + "\r\n\r\n";
        // `rightAfter` goes out in the same write as the headers, so the client can read frames
        // together with the end of the HTTP answer.
        write(answer + rightAfter);
    }
    void write(const std::string& bytes) { asio::write(*socket, asio::buffer(bytes)); }
    // One byte a write, so that every header and payload arrives cut at every point.
    void trickle(const std::string& bytes) {
        for (char c : bytes) {
            write(std::string(1, c));
        }
    }
    // recv may return fewer bytes than asked for, so it is called until `size` bytes arrive. The
    // function returns false on end of stream (0) or on error or timeout (negative).
    bool readExact(void* into, size_t size) {
        auto* p = static_cast<char*>(into);
        while (size > 0) {
            ssize_t got = ::recv(socket->native_handle(), p, size, 0);
            if (got <= 0) {
                return false;
            }
            p += got;
            size -= size_t(got);
        }
        return true;
    }
    std::optional<ClientFrame> readFrame() {
        uint8_t head[2];
        if (!readExact(head, 2)) {
            return std::nullopt;
        }
        ClientFrame f;
        f.fin = head[0] & 0x80;
        f.opcode = head[0] & 0x0f;
        f.masked = head[1] & 0x80;
        uint64_t length = head[1] & 0x7f;
        // A length of 126 means two more length bytes follow, and 127 means eight, most
        // significant first. For example, 0x7e 0x01 0x2c gives 300.
        if (length >= 126) {
            uint8_t ext[8];
            size_t n = length == 126 ? 2 : 8;
            if (!readExact(ext, n)) {
                return std::nullopt;
            }
            length = 0;
            for (size_t i = 0; i < n; ++i) {
                length = length << 8 | ext[i];
            }
        }
        if (f.masked && !readExact(f.key.data(), 4)) {
            return std::nullopt;
        }
        f.payload.resize(length);
        if (!readExact(f.payload.data(), length)) {
            return std::nullopt;
        }
        // Byte i is XORed with key byte i mod 4 (i & 3), which undoes the client's mask.
        for (size_t i = 0; f.masked && i < length; ++i) {
            f.payload[i] = char(f.payload[i] ^ f.key[i & 3]);
        }
        return f;
    }
    // Whether the client has closed the connection: the next read finds its end.
    bool ended() {
        char c;
        // Only an orderly end makes recv return 0. A byte of data or a timeout returns something
        // else, so both count as not ended.
        return ::recv(socket->native_handle(), &c, 1, 0) == 0;
    }
};

struct PipeFrames : NetTest {
    HandServer server;

    // `log` is an out parameter: the test reads messages and the close reason from it.
    std::shared_ptr<WebSocketPipe> pipe(std::shared_ptr<PipeLog>& log, const Url& url) {
        auto p = keep(std::make_shared<WebSocketPipe>(url));
        log = startLogged(*p, loop.queue());
        return p;
    }
};

std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

TEST_F(PipeFrames, FramesFromThePeerArriveAsWholeMessagesHoweverTheyAreCut) {
    std::string big(70'000, 'x');
    for (size_t i = 0; i < big.size(); ++i) {
        // The i * 7 pattern makes the bytes differ, so misplaced or repeated chunks would not
        // compare equal.
        big[i] = char(i * 7);
    }
    // A fragmented text message cut inside a two-byte character, a ping between its fragments, an
    // empty message, lengths in each of the three forms.
    std::string frames = frame(fin | binaryOp, "abc") + frame(textOp, "h\xc3") + frame(pingOp | fin, "p1") +
                         frame(0, "\xa9 ") + frame(fin, "ok") + frame(fin | binaryOp, "") +
                         frame(fin | binaryOp, std::string(126, 'm')) +
                         frame(binaryOp, big.substr(0, 65'536)) + frame(fin, big.substr(65'536));
    // The ping is not a message. The three text fragments "h\xc3", "\xa9 " and "ok" join into one
    // message, with the two-byte character split across frames. The 65,536-byte fragment uses the
    // eight-byte length form, and the 4,464-byte rest and the 126 'm' use the two-byte form.
    std::vector<std::string> expected = {"abc", "h\xc3\xa9 ok", "", std::string(126, 'm'), big};
    enum class Cut { behindTheAnswer, byteByByte };
    for (Cut cut : {Cut::behindTheAnswer, Cut::byteByByte}) {
        SCOPED_TRACE(cut == Cut::behindTheAnswer ? "behind the answer" : "byte by byte");
        std::shared_ptr<PipeLog> log;
        // The pipe is started before upgrade() blocks in accept, so its connection is already
        // waiting in the listen backlog.
        auto client = pipe(log, server.url());
        if (cut == Cut::behindTheAnswer) {
            // The frames arrive in the same write as the upgrade answer, so the pipe must take
            // them from bytes it read along with the headers.
            server.upgrade(frames);
        } else {
            server.upgrade();
            // Each byte arrives in its own write, so every header, length field and payload is
            // split at every possible point.
            server.trickle(frames);
        }
        ASSERT_TRUE(log->waitReady());
        for (const auto& want : expected) {
            auto got = log->nextMessage();
            ASSERT_TRUE(got);
            EXPECT_EQ(text(*got), want);
        }
        // The ping between the fragments was answered with its payload.
        auto pong = server.readFrame();
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->opcode, pongOp);
        // Client frames must be masked, and the pong goes out as a single final frame.
        EXPECT_TRUE(pong->masked && pong->fin);
        EXPECT_EQ(pong->payload, "p1");
        loop.run([&] {
            client->close();
            return 0;
        });
        EXPECT_EQ(log->waitClosed(), std::nullopt);
    }
}

TEST_F(PipeFrames, ABrokenFrameEndsThePipeWithItsReasonAndACloseFrame) {
    // 0x82 is a final binary frame, and 0x7f announces an eight-byte length one above maxMessage.
    // No payload follows, so the pipe must reject the frame from its header alone.
    std::string tooLong = "\x82\x7f";
    for (int shift = 56; shift >= 0; shift -= 8) {
        tooLong += char((uint64_t(MessagePipe::maxMessage + 1) >> shift) & 0xff);
    }
    struct Case {
        std::string bytes;
        std::string reason;
        unsigned code;
    };
    // The codes are from RFC 6455: 1002 for a protocol error, 1009 for a message too big, 1007 for
    // data that is not valid UTF-8. Some cases need explanation: the first frame sets the mask bit
    // with key 01 02 03 04; the shortest-form case uses the two-byte form for a length of 5; the
    // out-of-range case sets the top bit of the 64-bit length; and maxMessage bytes plus "!"
    // exceed the limit by one.
    const std::vector<Case> cases = {
        {"\x82\x83\x01\x02\x03\x04xyz", "masked frame from the server", 1002},
        {frame(fin | 0x40 | binaryOp, "x"), "frame with reserved bits set", 1002},
        {frame(fin | 0x03, "x"), "frame with an unknown opcode", 1002},
        {frame(fin, "x"), "continuation frame outside a message", 1002},
        {frame(binaryOp, "a") + frame(fin | binaryOp, "b"), "new message inside a fragmented one", 1002},
        {frame(pingOp, "x"), "control frame fragmented or longer than 125 bytes", 1002},
        {frame(fin | pingOp, std::string(126, 'p')), "control frame fragmented or longer than 125 bytes",
         1002},
        {std::string("\x82\x7e\x00\x05hello", 9), "frame length not in its shortest form", 1002},
        {std::string("\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x00", 10), "frame length out of range", 1002},
        {tooLong, "message too big", 1009},
        {frame(binaryOp, std::string(MessagePipe::maxMessage, 'b')) + frame(fin, "!"), "message too big",
         1009},
        {frame(fin | textOp, "\xc3\x28"), "text message not in UTF-8", 1007},
        {frame(fin | closeOp, "\x03"), "close frame with a one-byte payload", 1002},
        {frame(fin | closeOp, closePayload(1005)), "close frame with an invalid code", 1002},
        {frame(fin | closeOp, closePayload(999)), "close frame with an invalid code", 1002},
        {frame(fin | closeOp, closePayload(1000, "\xff")), "close reason not in UTF-8", 1007},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::shared_ptr<PipeLog> log;
        auto client = pipe(log, server.url());
        server.upgrade();
        ASSERT_TRUE(log->waitReady());
        server.write(c.bytes);
        EXPECT_EQ(log->waitClosed(), c.reason);
        auto closing = server.readFrame();
        ASSERT_TRUE(closing);
        EXPECT_EQ(closing->opcode, closeOp);
        // After any broken frame the pipe sends a masked close frame with the matching code,
        // closes the connection, and delivers no message, not even a partly received one.
        EXPECT_TRUE(closing->masked);
        ASSERT_GE(closing->payload.size(), 2u);
        // The code is read back from the first two payload bytes, high byte first.
        EXPECT_EQ((unsigned(uint8_t(closing->payload[0])) << 8) | uint8_t(closing->payload[1]), c.code);
        EXPECT_TRUE(server.ended());
        EXPECT_TRUE(log->messages.empty());
    }
}

TEST_F(PipeFrames, TheCloseHandshakeRunsBothWays) {
    // The peer closes: the pipe ends with its reason (nothing for none) and answers with its code.
    struct PeerClose {
        std::string payload;
        std::optional<std::string> reason;
        std::string echoed;
    };
    // A reason arrives as-is and the whole payload is echoed. Code 4001 with no reason ends with
    // nullopt and echoes only the code. An empty close payload ends with nullopt and is answered
    // with an empty one.
    for (const auto& c : std::vector<PeerClose>{{closePayload(1000, "bye"), "bye", closePayload(1000, "bye")},
                                                {closePayload(4001), std::nullopt, closePayload(4001)},
                                                {"", std::nullopt, ""}}) {
        std::shared_ptr<PipeLog> log;
        auto client = pipe(log, server.url());
        server.upgrade();
        ASSERT_TRUE(log->waitReady());
        server.write(frame(fin | closeOp, c.payload));
        EXPECT_EQ(log->waitClosed(), c.reason);
        auto answer = server.readFrame();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->opcode, closeOp);
        EXPECT_EQ(answer->payload, c.echoed);
        EXPECT_TRUE(server.ended());
    }
    // The pipe closes (or refuses): its close frame goes out, it waits for the answer, then ends.
    for (std::optional<std::string> refusal :
         {std::optional<std::string>(), std::optional<std::string>("busy")}) {
        std::shared_ptr<PipeLog> log;
        auto client = pipe(log, server.url());
        server.upgrade();
        ASSERT_TRUE(log->waitReady());
        loop.run([&] {
            // refuse sends code 1013 with its text, and close sends 1000 with no reason.
            refusal ? client->refuse(*refusal) : client->close();
            return 0;
        });
        // The pipe's own end reports the refusal text, or nullopt for a plain close.
        EXPECT_EQ(log->waitClosed(), refusal);
        auto closing = server.readFrame();
        ASSERT_TRUE(closing);
        EXPECT_EQ(closing->opcode, closeOp);
        EXPECT_EQ(closing->payload, refusal ? closePayload(1013, *refusal) : closePayload(1000));
        // The server answers the pipe's close with the code alone; only after that answer does the
        // pipe end the connection.
        server.write(frame(fin | closeOp, closing->payload.substr(0, 2)));
        EXPECT_TRUE(server.ended());
    }
}

TEST_F(PipeFrames, AnUpgradeAnswerWithTheWrongKeyIsRefused) {
    std::shared_ptr<PipeLog> log;
    auto client = pipe(log, server.url());
    // The accept value is not the one this request's key calls for. Even though a frame follows
    // the answer, the pipe never becomes ready.
    server.upgrade(frame(fin | binaryOp, "early"), "dGhlIHNhbXBsZSBub25jZQ==");
    EXPECT_EQ(log->waitClosed(), "not a WebSocket upgrade");
    EXPECT_FALSE(log->ready);
}

// A relay that takes the connection and never answers the upgrade: the pipe ends when its opening
// time is up, saying so, and not with the status of an answer that never came.
TEST_F(PipeFrames, AnUpgradeNeverAnsweredEndsAsATimeOutNotAsAnHTTPStatus) {
    auto p = keep(std::make_shared<WebSocketPipe>(server.url()));
    p->setOpeningTime(std::chrono::milliseconds(300));
    auto log = startLogged(*p, loop.queue());
    // The connection is accepted directly, without upgrade(), so the request is never read or
    // answered.
    server.socket.emplace(server.io);
    server.acceptor.accept(*server.socket);
    EXPECT_EQ(log->waitClosed(), "the request timed out");
    EXPECT_FALSE(log->ready);
}

// Sizes at the edges of the three length forms, empty, and the largest, then random ones.
std::vector<std::string> messagesFor(uint32_t seed, size_t count) {
    // A fixed seed makes each list the same on every run. The first ten messages take the edge
    // sizes: 125, 126 and 65,535 sit at the boundaries between the length forms. The rest have
    // random sizes below 200,000.
    std::mt19937 random(seed);
    const std::vector<size_t> edges = {0, 1, 125, 126, 127, 65'535, 65'536, 65'537, MessagePipe::maxMessage,
                                       3};
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        size_t size = i < edges.size() ? edges[i] : random() % 200'000;
        std::string m(size, '\0');
        for (auto& c : m) {
            c = char(random());
        }
        out.push_back(std::move(m));
    }
    return out;
}

TEST_F(PipeFrames, WhatThePipeSendsIsMaskedWithAFreshKeyEachFrameAndWaitsForAReaderThatStops) {
    std::shared_ptr<PipeLog> log;
    auto client = pipe(log, server.url());
    server.upgrade();
    ASSERT_TRUE(log->waitReady());
    auto messages = messagesFor(7, 40);
    // More than the socket takes while nobody reads: the pipe holds the rest.
    messages.insert(messages.end(), 16, std::string(MessagePipe::maxMessage, 'z'));
    size_t total = 0;
    for (const auto& m : messages) {
        total += m.size();
    }
    loop.run([&] {
        for (const auto& m : messages) {
            client->send(Bytes(m.begin(), m.end()));
        }
        return 0;
    });
    // Some went out, the rest waits for the reader.
    ASSERT_TRUE(waitUntil([&] {
        size_t held = loop.run([&] { return client->outboxBytes(); });
        return held > 0 && held < total;
    }));
    std::set<std::array<uint8_t, 4>> keys;
    for (const auto& want : messages) {
        // Each read frees socket space, so the pipe keeps draining its outbox while the frames are
        // checked. Every message arrives as one final, masked binary frame.
        auto got = server.readFrame();
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->fin && got->masked);
        EXPECT_EQ(got->opcode, binaryOp);
        ASSERT_EQ(got->payload.size(), want.size());
        EXPECT_TRUE(got->payload == want);
        keys.insert(got->key);
    }
    // 56 distinct keys mean no two frames shared a mask key.
    EXPECT_EQ(keys.size(), messages.size());
    // Once the server has read everything, the outbox must drain to zero.
    EXPECT_TRUE(waitUntil([&] { return loop.run([&] { return client->outboxBytes(); }) == 0; }));
}

TEST_F(PipeFrames, APeerThatPingsWithoutReadingGetsAnAnswerToItsNewestPingNotOneForEach) {
    std::shared_ptr<PipeLog> log;
    auto client = pipe(log, server.url());
    server.upgrade();
    ASSERT_TRUE(log->waitReady());
    // Far more answers than the sockets hold while the peer does not read.
    constexpr int pings = 300'000;
    std::string flood;
    flood.reserve(size_t(pings) * 127);
    auto payload = [](int i) {
        std::string p = std::to_string(i);
        return p + std::string(125 - p.size(), '.');
    };
    for (int i = 0; i < pings; ++i) {
        flood += frame(fin | pingOp, payload(i));
    }
    // The blocking write can finish only if the pipe keeps reading pings while its pongs cannot be
    // written, because the server reads nothing until this call returns.
    server.write(flood);
    int pongs = 0;
    for (;;) {
        auto got = server.readFrame();
        ASSERT_TRUE(got);
        ASSERT_EQ(got->opcode, pongOp);
        ++pongs;
        if (got->payload == payload(pings - 1)) {
            break;
        }
    }
    // Reading pongs stops at the one for the last ping. Fewer than half as many pongs as pings
    // shows that unsent answers were replaced by newer ones.
    EXPECT_LT(pongs, pings / 2);
}

// Beast's server, echoing every message; its own messages cut into small fragments.
struct BeastEcho {
    asio::io_context io;
    tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
    std::optional<websocket::stream<tcp::socket>> ws;
    // This holds the accepted socket's descriptor, or -1 until a client connects, so the
    // destructor can shut it down from another thread.
    std::atomic<int> connection{-1};
    beast::flat_buffer buffer;
    std::thread thread;

    BeastEcho() {
        // The thread serves a single connection: it accepts, upgrades, and echoes each message
        // until a read or write fails.
        thread = std::thread([this] {
            tcp::socket s(io);
            boost::system::error_code ec;
            acceptor.accept(s, ec);
            if (ec) {
                return;
            }
            // The descriptor is recorded before the socket moves into the stream; the move keeps
            // the same descriptor.
            connection = s.native_handle();
            ws.emplace(std::move(s));
            ws->read_message_max(MessagePipe::maxMessage);
            ws->auto_fragment(true);
            // With auto_fragment and a 4096-byte write buffer, Beast cuts each echoed message into
            // many frames.
            ws->write_buffer_bytes(4096);
            ws->accept(ec);
            while (!ec) {
                buffer.clear();
                ws->read(buffer, ec);
                if (!ec) {
                    // The reply has the same type, text or binary, as the message it answers.
                    ws->binary(ws->got_binary());
                    ws->write(buffer.data(), ec);
                }
            }
        });
    }
    ~BeastEcho() {
        // Wakes the thread wherever it waits; the sockets close with it.
        ::shutdown(acceptor.native_handle(), SHUT_RDWR);
        // If no client ever connected, only the acceptor is shut down.
        if (int fd = connection; fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
        thread.join();
    }
    Url url() const {
        return *Url::parse("ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/echo");
    }
};

TEST_F(PipeFrames, BeastsServerGetsBackEveryMessageByteForByte) {
    BeastEcho echo;
    std::shared_ptr<PipeLog> log;
    auto client = pipe(log, echo.url());
    ASSERT_TRUE(log->waitReady());
    auto messages = messagesFor(11, 60);
    // Sent all at once: the echo writes back while the pipe still sends.
    loop.run([&] {
        for (const auto& m : messages) {
            client->send(Bytes(m.begin(), m.end()));
        }
        return 0;
    });
    for (size_t i = 0; i < messages.size(); ++i) {
        auto got = log->nextMessage(std::chrono::seconds(30));
        ASSERT_TRUE(got) << i;
        ASSERT_EQ(got->size(), messages[i].size()) << i;
        EXPECT_TRUE(text(*got) == messages[i]) << i;
    }
    loop.run([&] {
        client->close();
        return 0;
    });
    EXPECT_EQ(log->waitClosed(), std::nullopt);
}

TEST_F(RelayTest, TwoPipesThroughTheRelaySendEachOtherEverySizeAtOnce) {
    startRelay();
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    auto listenLog = startLogged(*listen, loop.queue());
    ASSERT_TRUE(listenLog->waitReady());
    auto device = pipeTo(WelmoRelayURL::connect("mac1"));
    auto deviceLog = startLogged(*device, loop.queue());
    ASSERT_TRUE(deviceLog->waitReady());
    auto announcement = listenLog->nextMessage();
    ASSERT_TRUE(announcement);
    auto id = WelmoRelayURL::announcedStream(text(*announcement));
    ASSERT_TRUE(id);
    auto mac = pipeTo(WelmoRelayURL::stream("mac1", *id, "tok"));
    auto macLog = startLogged(*mac, loop.queue());
    ASSERT_TRUE(macLog->waitReady());

    auto fromDevice = messagesFor(21, 50);
    auto fromMac = messagesFor(22, 50);
    // Both ends send in alternation within a single loop task, so the relay carries traffic both
    // ways at once.
    loop.run([&] {
        for (size_t i = 0; i < fromDevice.size(); ++i) {
            device->send(Bytes(fromDevice[i].begin(), fromDevice[i].end()));
            mac->send(Bytes(fromMac[i].begin(), fromMac[i].end()));
        }
        return 0;
    });
    // The Mac's log must hold the device's messages, and the device's log the Mac's, each in order
    // and byte for byte.
    for (auto [log, want] : {std::pair{macLog, &fromDevice}, std::pair{deviceLog, &fromMac}}) {
        for (size_t i = 0; i < want->size(); ++i) {
            auto got = log->nextMessage(std::chrono::seconds(30));
            ASSERT_TRUE(got) << i;
            ASSERT_EQ(got->size(), (*want)[i].size()) << i;
            EXPECT_TRUE(text(*got) == (*want)[i]) << i;
        }
    }
}

} // namespace
