// The secure channel's reading on any stream, as a responder: the harness, holding the paired
// device's fixed key, completes the handshake over an in-memory pipe, then seals the stream in
// pieces (their size from the first byte) and hands them on; with the second byte odd it also
// spoils one piece. The channel hands out exactly the frames a frame reader finds in the stream,
// ends on a bad frame or a piece that does not open, and hands out nothing after it ended.
#include "RemoteCore/SecureChannel.hpp"
#include "RemoteCore/TermFrame.hpp"
#include "fuzz/RoundTrip.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

using namespace welmo;

namespace {

X25519PrivateKey fixedKey(uint8_t seed) {
    Bytes raw(32);
    for (size_t i = 0; i < raw.size(); ++i) {
        raw[i] = uint8_t(seed + i * 13);
    }
    return X25519PrivateKey::fromRaw(raw).value();
}

// The pipe's far end is the harness: what the channel sends is kept, what the harness hands in
// goes straight to the channel.
struct MemoryPipe final : MessagePipe {
    Message deliver;
    std::vector<Bytes> sent;
    bool closed = false;
    void start(Queue, Ready ready, Message message, Closed) override {
        deliver = std::move(message);
        ready();
    }
    void send(Bytes bytes) override { sent.push_back(std::move(bytes)); }
    void close() override { closed = true; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // Pieces small enough to be opened as they come, on the queue, not on the shared workers.
    const size_t piece = std::min<size_t>(size_t(data[0]) * 67 + 1, SecureChannel::inlineOpenSize - 16);
    const bool spoil = data[1] & 1;
    const ByteView stream(data + 2, size - 2);

    boost::asio::io_context io;
    auto pipe = std::make_shared<MemoryPipe>();
    auto channel =
        SecureChannel::make(pipe, NoiseIK::Role::responder, fixedKey(2), std::nullopt, io.get_executor());
    const auto deviceKey = fixedKey(1).publicKey();
    channel->authorize = [&](const X25519PublicKey& key, const Bytes&) -> std::optional<Bytes> {
        return key == deviceKey ? std::optional<Bytes>(Bytes{'{', '}'}) : std::nullopt;
    };
    std::vector<TermFrame> frames;
    bool ended = false;
    std::optional<std::string> reason;
    channel->onEvent = [&](const SecureChannel::Event& e) {
        if (ended) {
            fuzz::broken("the channel spoke after it ended");
        }
        if (e.kind == SecureChannel::Event::Kind::frame) {
            frames.push_back(e.frame);
        } else if (e.kind == SecureChannel::Event::Kind::closed) {
            ended = true;
            reason = e.reason;
        }
    };
    channel->start();

    const std::string prologue(SecureChannel::prologue);
    NoiseIK device(NoiseIK::Role::initiator, fixedKey(1), fixedKey(2).publicKey(),
                   ByteView(reinterpret_cast<const uint8_t*>(prologue.data()), prologue.size()));
    pipe->deliver(device.writeMessageA(Bytes{'{', '}'}));
    io.poll();
    if (pipe->sent.size() != 1 || ended) {
        fuzz::broken("the handshake with the paired device did not complete");
    }
    auto transport = device.readMessageB(pipe->sent.front()).second;

    for (size_t at = 0, n = 0; at < stream.size() && !ended; at += piece, ++n) {
        Bytes sealed = transport.encrypt(stream.subspan(at, std::min(piece, stream.size() - at)));
        if (spoil && n == size_t(data[1] >> 1) % 4) {
            sealed[sealed.size() / 2] ^= 0x20;
        }
        pipe->deliver(std::move(sealed));
        io.poll();
    }
    io.poll();

    TermFrameReader reader;
    auto expected = reader.feed(stream);
    const bool spoiled = spoil && (data[1] >> 1) % 4 * piece < stream.size();
    if (!spoiled) {
        // A piece with a bad frame ends the channel without the frames before it in that piece.
        const bool prefix =
            frames.size() <= expected.size() && std::equal(frames.begin(), frames.end(), expected.begin());
        if (reader.failed ? !prefix : frames != expected) {
            fuzz::broken("the channel handed out other frames than the stream holds");
        }
        if (reader.failed != ended) {
            fuzz::broken("the channel ended where the stream is good, or went on past a bad frame");
        }
    } else if (!ended || frames.size() > expected.size()) {
        fuzz::broken("a spoilt piece did not end the channel before its frames");
    }
    return 0;
}
