// The handshake's failures carry the right name, and a transport survives a replayed or forged
// message.

#include "Hex.hpp"
#include "RemoteCore/NoiseIK.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sodium.h>

using namespace welmo;

using welmo::Bytes;
using welmo::bytesOf;

namespace {

// Both sides mix these bytes into the handshake. A responder built with different prologue bytes
// fails to decrypt message A.
const std::string_view kPrologue = "TovikWelmo/1";

// Thirty-two copies of seed make a repeatable key. The dereference relies on fromRaw accepting any
// 32 bytes.
X25519PrivateKey fixedKey(uint8_t seed) {
    return *X25519PrivateKey::fromRaw(Bytes(32, seed));
}

// The keys are declared before the two handshakes because members are initialized in declaration
// order and both constructors read them. The initiator is given the responder's public key up
// front. The responder starts with none and learns the initiator's key from message A.
struct Pair {
    X25519PrivateKey initiatorKey = fixedKey(1);
    X25519PrivateKey responderKey = fixedKey(2);
    NoiseIK initiator{NoiseIK::Role::initiator, initiatorKey, responderKey.publicKey(), bytesOf(kPrologue)};
    NoiseIK responder{NoiseIK::Role::responder, responderKey, std::nullopt, bytesOf(kPrologue)};
};

struct Connected {
    NoiseIK::Transport initiator;
    NoiseIK::Transport responder;
};

// Runs message A and then message B, the only order the handshake allows, and discards both
// payloads. writeMessageB returns the responder's transport, and readMessageB returns the
// initiator's.
Connected handshake(Pair& p) {
    p.responder.readMessageA(p.initiator.writeMessageA(bytesOf("hello")));
    auto [b, responder] = p.responder.writeMessageB(bytesOf("welcome"));
    auto [payload, initiator] = p.initiator.readMessageB(b);
    return {initiator, responder};
}

// The failure's name, "" when nothing was thrown.
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const NoiseError& e) {
        EXPECT_TRUE(e.failure().has_value()) << e.what();
        return e.what();
    }
    return "";
}

} // namespace

TEST(NoiseIKFailures, TamperedMessageAFailsToDecrypt) {
    Pair reference;
    // Every fresh Pair below uses the same fixed static keys and prologue, so each of their
    // responders can read this message. Its ephemeral key travels inside the message.
    const Bytes a = reference.initiator.writeMessageA(bytesOf("payload"));
    // ephemeral key, encrypted static key, its tag, encrypted payload, last tag byte
    for (size_t at : {0ul, 31ul, 32ul, 63ul, 79ul, 80ul, a.size() - 1}) {
        SCOPED_TRACE("byte " + std::to_string(at));
        Bytes tampered = a;
        tampered[at] ^= 0x01;
        // A new Pair for each byte keeps one refusal from affecting the next case.
        Pair p;
        EXPECT_EQ(failureOf([&] { p.responder.readMessageA(tampered); }), "decrypt");
        // The key the message claimed was never proven: it is not readable as the peer's.
        EXPECT_FALSE(p.responder.rs().has_value());
    }
}

TEST(NoiseIKFailures, MessageLengthLimits) {
    Pair p;
    Bytes a = p.initiator.writeMessageA({});
    // 96 = 32 for the ephemeral key + 48 for the encrypted static key with its tag + 16 for the
    // tag over the empty payload.
    ASSERT_EQ(a.size(), 96u);

    Pair shortA;
    EXPECT_EQ(failureOf([&] { shortA.responder.readMessageA(Bytes(a.begin(), a.end() - 1)); }), "badMessage");
    EXPECT_EQ(shortA.responder.step(), 0); // refused before anything changed
    // Offsets count from the view's first byte, not from the buffer that holds it.
    Bytes framed(5 + a.size(), 0xEE);
    std::copy(a.begin(), a.end(), framed.begin() + 5);
    // The same responder that refused the short message now reads a whole one taken from a view at
    // offset 5. So the refusal left it usable, and reading starts at the view's first byte rather
    // than the buffer's.
    EXPECT_TRUE(shortA.responder.readMessageA(welmo::ByteView(framed).subspan(5)).empty());

    Pair q;
    q.responder.readMessageA(q.initiator.writeMessageA({}));
    auto [b, t] = q.responder.writeMessageB({});
    // 48 = 32 for the responder's ephemeral key + 16 for the tag over the empty payload.
    ASSERT_EQ(b.size(), 48u);
    EXPECT_EQ(failureOf([&] { q.initiator.readMessageB(Bytes(b.begin(), b.end() - 1)); }), "badMessage");
    // The initiator that refused the short B still completes with the genuine one.
    EXPECT_TRUE(q.initiator.readMessageB(b).first.empty());
}

TEST(NoiseIKFailures, CallsOutOfRoleOrStep) {
    struct Case {
        const char* name;
        std::function<void(Pair&)> call;
        const char* failure;
    };
    // Writes made out of role or order report wrongState, and reads report badMessage, whatever
    // the exact cause.
    const Case cases[] = {
        {"writeMessageA twice", [](Pair& p) { p.initiator.writeMessageA({}), p.initiator.writeMessageA({}); },
         "wrongState"},
        {"writeMessageA on a responder", [](Pair& p) { p.responder.writeMessageA({}); }, "wrongState"},
        {"writeMessageB on an initiator", [](Pair& p) { p.initiator.writeMessageB({}); }, "wrongState"},
        {"writeMessageB before message A", [](Pair& p) { p.responder.writeMessageB({}); }, "wrongState"},
        {"readMessageA on an initiator", [](Pair& p) { p.initiator.readMessageA(Bytes(200)); }, "badMessage"},
        {"readMessageB before writeMessageA", [](Pair& p) { p.initiator.readMessageB(Bytes(200)); },
         "badMessage"},
        {"readMessageB on a responder", [](Pair& p) { p.responder.readMessageB(Bytes(200)); }, "badMessage"},
        {"readMessageA twice",
         [](Pair& p) {
             Bytes a = p.initiator.writeMessageA({});
             // The comma operator runs both reads in order, and the second read is the one
             // expected to throw.
             p.responder.readMessageA(a), p.responder.readMessageA(a);
         },
         "badMessage"},
        {"write after the handshake", [](Pair& p) { handshake(p), p.responder.writeMessageB({}); },
         "wrongState"},
        {"read after the handshake", [](Pair& p) { handshake(p), p.initiator.readMessageB(Bytes(200)); },
         "badMessage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        EXPECT_EQ(failureOf([&] { c.call(p); }), c.failure);
    }
}

TEST(NoiseIKFailures, MismatchedPrologueOrResponderKeyFailsToDecrypt) {
    Pair p;
    Bytes a = p.initiator.writeMessageA(bytesOf("hi"));
    // A changed prologue alters the handshake hash used as associated data, and a different static
    // key alters the shared secret. Either way the encrypted static key no longer opens.
    NoiseIK otherPrologue(NoiseIK::Role::responder, fixedKey(2), std::nullopt, bytesOf("TovikWelmo/2"));
    EXPECT_EQ(failureOf([&] { otherPrologue.readMessageA(a); }), "decrypt");
    NoiseIK otherKey(NoiseIK::Role::responder, fixedKey(3), std::nullopt, bytesOf(kPrologue));
    EXPECT_EQ(failureOf([&] { otherKey.readMessageA(a); }), "decrypt");
}

TEST(NoiseIKFailures, ConstructorWantsTheResponderKeyOnlyOnTheInitiator) {
    // Misuse at construction throws invalid_argument rather than a NoiseError.
    EXPECT_THROW(NoiseIK(NoiseIK::Role::initiator, fixedKey(1), std::nullopt, {}), std::invalid_argument);
    EXPECT_THROW(NoiseIK(NoiseIK::Role::responder, fixedKey(1), fixedKey(2).publicKey(), {}),
                 std::invalid_argument);
}

TEST(NoiseIKFailures, LowOrderEphemeralPassesTheLibraryRefusalOn) {
    Pair p;
    Bytes a = p.initiator.writeMessageA({});
    // Only the ephemeral key field is overwritten. The rest of the message is left as written.
    std::fill(a.begin(), a.begin() + 32, 0); // the all-zero point
    try {
        p.responder.readMessageA(a);
        FAIL() << "accepted a low-order key";
    } catch (const NoiseError& e) {
        // This refusal carries no named failure, which is why the test catches the error directly
        // instead of using failureOf.
        EXPECT_FALSE(e.failure().has_value());
    }
}

TEST(NoiseIKHandshake, BothSidesAgreeAndFixedEphemeralsRepeat) {
    auto run = [] {
        Pair p;
        // Fixed ephemeral keys make both messages and the handshake hash repeatable, so two runs
        // must produce equal tuples.
        p.initiator.ephemeralForTest = fixedKey(7);
        p.responder.ephemeralForTest = fixedKey(8);
        Bytes a = p.initiator.writeMessageA(bytesOf("A"));
        EXPECT_EQ(p.responder.readMessageA(a), Bytes{'A'});
        EXPECT_EQ(p.responder.rs(), p.initiatorKey.publicKey());
        auto [b, responder] = p.responder.writeMessageB(bytesOf("B"));
        auto [payload, initiator] = p.initiator.readMessageB(b);
        EXPECT_EQ(payload, Bytes{'B'});
        EXPECT_EQ(initiator.handshakeHash, responder.handshakeHash);
        // The keys are crossed: each side's send key is the other side's receive key, and the two
        // directions use different keys.
        EXPECT_EQ(initiator.send.key, responder.receive.key);
        EXPECT_EQ(initiator.receive.key, responder.send.key);
        EXPECT_NE(initiator.send.key, initiator.receive.key);
        return std::make_tuple(a, b, initiator.handshakeHash);
    };
    EXPECT_EQ(run(), run());

    Pair random1, random2; // fresh ephemerals differ
    // Without ephemeralForTest, each Pair draws its own ephemeral key, so the same static keys and
    // payload still give different message A bytes.
    EXPECT_NE(random1.initiator.writeMessageA({}), random2.initiator.writeMessageA({}));
}

TEST(NoiseIKTransport, FirstMessageUsesNonceZeroAndReplaysFail) {
    Pair p;
    auto [initiator, responder] = handshake(p);
    Bytes first = initiator.encrypt(bytesOf("one"));

    // Sealed under the zero nonce: a plain ChaCha20-Poly1305 open with twelve zero bytes works.
    uint8_t zeroNonce[12] = {};
    // The opened text is the ciphertext minus its 16-byte tag.
    Bytes plain(first.size() - 16);
    ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, first.data(),
                                                        first.size(), nullptr, 0, zeroNonce,
                                                        responder.receive.key->data()),
              0);
    EXPECT_EQ(plain, (Bytes{'o', 'n', 'e'}));

    EXPECT_EQ(responder.decrypt(first), (Bytes{'o', 'n', 'e'}));
    // Replaying the first message fails because the receive counter has moved to 1. The counter
    // advances only when a message opens.
    EXPECT_EQ(failureOf([&] { responder.decrypt(first); }), "decrypt");
    EXPECT_EQ(responder.receive.n, 1u);
    Bytes forged = initiator.encrypt(bytesOf("two"));
    forged[0] ^= 0x80;
    EXPECT_EQ(failureOf([&] { responder.decrypt(forged); }), "decrypt");
    // Fifteen bytes is shorter than a tag, so the message fails as decrypt rather than as
    // badMessage.
    EXPECT_EQ(failureOf([&] { responder.decrypt(Bytes(15)); }), "decrypt");
    EXPECT_EQ(responder.receive.n, 1u);
    // The genuine message after the failures still opens: counters did not move.
    Bytes three = NoiseIK::CipherState{initiator.send.key, 1}.encryptWithAd({}, bytesOf("two"));
    EXPECT_EQ(responder.decrypt(three), (Bytes{'t', 'w', 'o'}));

    // The reverse direction has its own counter, so the reply is sealed at nonce 0.
    Bytes back = responder.encrypt(bytesOf("reply"));
    EXPECT_EQ(initiator.decrypt(back), (Bytes{'r', 'e', 'p', 'l', 'y'}));
}

TEST(NoiseIKTransport, ExhaustedCountersRefuse) {
    Pair p;
    auto [initiator, responder] = handshake(p);
    initiator.send.n = NoiseIK::CipherState::maxNonce;
    // The send at maxNonce is refused before anything is sealed, and the counter stays where it
    // was.
    EXPECT_EQ(failureOf([&] { initiator.encrypt(bytesOf("x")); }), "wrongState");
    EXPECT_EQ(initiator.send.n, NoiseIK::CipherState::maxNonce);

    // The message is sealed at the last usable nonce. Once the receive counter sits at maxNonce,
    // it is refused as decrypt.
    NoiseIK::CipherState sender{responder.receive.key, NoiseIK::CipherState::maxNonce - 1};
    Bytes last = sender.encryptWithAd({}, bytesOf("x"));
    responder.receive.n = NoiseIK::CipherState::maxNonce;
    EXPECT_EQ(failureOf([&] { responder.decrypt(last); }), "decrypt");
}

TEST(NoiseIKTransport, KeylessCipherPassesBytesThrough) {
    NoiseIK::CipherState none;
    Bytes data{1, 2, 3};
    // Without a key, both directions return the data unchanged and the counter does not move.
    EXPECT_EQ(none.encryptWithAd(bytesOf("ad"), data), data);
    EXPECT_EQ(none.decryptWithAd(bytesOf("ad"), data), data);
    EXPECT_EQ(none.n, 0u);
}

// Sealing from several places gives the bytes of sealing them joined, wherever they are cut, with
// a key and without one; a message that does not fit leaves the counter alone.
TEST(NoiseIKTransport, SealingGatheredPartsEqualsSealingThemJoined) {
    Bytes plain(150'000);
    for (size_t i = 0; i < plain.size(); ++i) {
        // Each byte depends on its index, so a part placed at the wrong offset changes the sealed
        // output.
        plain[i] = uint8_t(i * 31 + 7);
    }
    Key32 key{};
    key.bytes.fill(9);
    for (bool keyed : {true, false}) {
        for (size_t cut : {size_t(0), size_t(1), size_t(64), size_t(60'000), plain.size()}) {
            NoiseIK::CipherState joined, gathered;
            if (keyed) {
                joined.installKey(key);
                gathered.installKey(key);
            }
            // Starting both states at 41 shows that gathered sealing uses the current counter, not
            // zero.
            joined.n = gathered.n = 41;
            Bytes expected = joined.encryptWithAd(bytesOf("ad"), plain);
            std::array<ByteView, 2> parts{ByteView(plain).first(cut), ByteView(plain).subspan(cut)};
            // The 0xaa fill leaves room for the tag. The returned length trims out to what was
            // written: 150016 bytes with a key, or 150000 without one, where the bytes pass
            // through as they are.
            Bytes out(plain.size() + NoiseIK::CipherState::tagSize, 0xaa);
            out.resize(gathered.encryptGathered(bytesOf("ad"), parts, out));
            EXPECT_EQ(out, expected) << keyed << " cut at " << cut;
            EXPECT_EQ(gathered.n, joined.n);
        }
    }
    NoiseIK::CipherState sealer;
    sealer.installKey(key);
    std::array<ByteView, 1> whole{ByteView(plain)};
    // This buffer is tagSize bytes short of the sealed length, so sealing throws and the counter
    // stays at 0.
    Bytes small(plain.size());
    EXPECT_THROW(sealer.encryptGathered({}, whole, small), NoiseError);
    EXPECT_EQ(sealer.n, 0u);
}
