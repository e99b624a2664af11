// Handshake and transport message reading with fixed keys. The first byte picks the reader: the
// responder on any message A, the initiator on any message B, or transport opening; half of the
// time the harness makes a real message around the rest and flips a byte of it, so that the
// readers also see messages that get past the first check. A reader refuses with NoiseError only,
// and a message that reads gives back exactly the payload it was made with.
#include "RemoteCore/NoiseIK.hpp"

#include "fuzz/RoundTrip.hpp"

#include <stdexcept>

using namespace welmo;

namespace {

X25519PrivateKey fixedKey(uint8_t seed) {
    Bytes raw(32);
    for (size_t i = 0; i < raw.size(); ++i) {
        raw[i] = uint8_t(seed + i * 13);
    }
    return X25519PrivateKey::fromRaw(raw).value();
}

const ByteView prologue() {
    static const std::string text = "TovikWelmo/1";
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

NoiseIK initiator() {
    NoiseIK noise(NoiseIK::Role::initiator, fixedKey(1), fixedKey(2).publicKey(), prologue());
    noise.ephemeralForTest = fixedKey(3);
    return noise;
}

NoiseIK responder() {
    NoiseIK noise(NoiseIK::Role::responder, fixedKey(2), std::nullopt, prologue());
    noise.ephemeralForTest = fixedKey(4);
    return noise;
}

// The message with one byte flipped, where the input asks for it (position and mask from it).
Bytes flipped(Bytes message, ByteView rest) {
    if (rest.size() >= 2 && !message.empty() && rest[0] != 0) {
        message[(size_t(rest[0]) * 7 + rest[1]) % message.size()] ^= rest[0];
    }
    return message;
}

template <class Read> void refusesOnlyWithNoiseError(Read read) {
    try {
        read();
    } catch (const NoiseError&) {
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
        fuzz::broken("a reader refused with something other than NoiseError");
    }
}

// What the input asks for, read: `made` when the harness made the message around the payload,
// `intact` when it also left it as made, so that it must read to exactly that payload.
void readAs(int reader, bool made, bool intact, ByteView rest) {
    const Bytes payloadIn(rest.begin(), rest.end());
    Bytes message = payloadIn;
    switch (reader) {
    case 0: { // the responder reads message A
        if (made) {
            message = flipped(initiator().writeMessageA(rest), rest);
        }
        refusesOnlyWithNoiseError([&] {
            auto r = responder();
            auto payload = r.readMessageA(message);
            if (made && !intact) {
                fuzz::broken("a changed message A was read");
            }
            if (intact && (payload != payloadIn || r.rs() != fixedKey(1).publicKey())) {
                fuzz::broken("message A gave another payload or key than it was made with");
            }
            r.writeMessageB({});
        });
        break;
    }
    case 1: { // the initiator reads message B
        auto i = initiator();
        auto a = i.writeMessageA({});
        if (made) {
            auto r = responder();
            r.readMessageA(a);
            message = flipped(r.writeMessageB(rest).first, rest);
        }
        refusesOnlyWithNoiseError([&] {
            auto payload = i.readMessageB(message).first;
            if (made && !intact) {
                fuzz::broken("a changed message B was read");
            }
            if (intact && payload != payloadIn) {
                fuzz::broken("message B gave another payload than it was made with");
            }
        });
        break;
    }
    default: { // transport messages after a whole handshake
        auto i = initiator();
        auto r = responder();
        r.readMessageA(i.writeMessageA({}));
        auto written = r.writeMessageB({});
        auto& responderSide = written.second;
        auto initiatorSide = i.readMessageB(written.first).second;
        if (made) {
            message = flipped(initiatorSide.encrypt(rest), rest);
        }
        refusesOnlyWithNoiseError([&] {
            auto plain = responderSide.decrypt(message);
            if (made && !intact) {
                fuzz::broken("a changed transport message opened");
            }
            if (intact && plain != payloadIn) {
                fuzz::broken("a transport message opened to other bytes");
            }
        });
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const ByteView rest(data + 1, size - 1);
    const bool made = data[0] & 1;
    const bool intact = made && (rest.size() < 2 || rest[0] == 0);
    try {
        readAs((data[0] >> 1) % 3, made, intact, rest);
    } catch (const NoiseError&) {
        // A payload too long for one message cannot be made.
    }
    return 0;
}
