// The handshake against the published Noise_IK_25519_ChaChaPoly_SHA256 vectors: every handshake and
// transport message byte for byte, and the handshake hash.

#include "Hex.hpp"
#include "RemoteCore/NoiseHkdf.hpp"
#include "RemoteCore/NoiseIK.hpp"
#include "core/common/Json.hpp"
#include "platform/Files.hpp"

#include <gtest/gtest.h>

using namespace welmo;

using remotetest::fromHex;
using remotetest::toHex;

namespace {

// WELMO_FIXTURES names the fixture directory. When the file cannot be read or parsed, the EXPECTs
// record the failure, and an empty JSON object is returned instead of an empty optional being
// dereferenced.
welmo::json::Value vectors() {
    auto text = platform::readFile(std::string(WELMO_FIXTURES) + "/remote/noise-ik.json");
    EXPECT_TRUE(text.has_value());
    auto doc = welmo::json::parse(text.value_or("{}"));
    EXPECT_TRUE(doc.has_value());
    return doc.value_or(welmo::json::Value::object());
}

X25519PrivateKey key(const welmo::json::Value& v, const char* name) {
    return *X25519PrivateKey::fromRaw(fromHex(v.at(name).get<std::string>()));
}

welmo::Bytes hexOf(const welmo::json::Value& v, const char* name) {
    return fromHex(v.at(name).get<std::string>());
}

} // namespace

TEST(NoiseIKVectors, FixtureNamesItsSourceAndHoldsThreeVectors) {
    auto doc = vectors();
    // The fixture must name its source, hold exactly three vectors, and use this code's protocol
    // name.
    EXPECT_NE(doc.value("source", "").find("cacophony"), std::string::npos);
    ASSERT_EQ(doc.at("vectors").size(), 3u);
    for (const auto& v : doc.at("vectors")) {
        EXPECT_EQ(v.at("protocol_name").get<std::string>(), NoiseIK::protocolName);
    }
}

TEST(NoiseIKVectors, EveryMessageAndTheHandshakeHashMatch) {
    auto doc = vectors();
    int index = 0;
    for (const auto& v : doc.at("vectors")) {
        SCOPED_TRACE("vector " + std::to_string(index++));
        auto remote = X25519PrivateKey::publicKeyFromRaw(hexOf(v, "init_remote_static"));
        NoiseIK initiator(NoiseIK::Role::initiator, key(v, "init_static"), remote, hexOf(v, "init_prologue"));
        NoiseIK responder(NoiseIK::Role::responder, key(v, "resp_static"), std::nullopt,
                          hexOf(v, "resp_prologue"));
        // Installing the vector's ephemeral keys is what makes each message reproducible byte for
        // byte.
        initiator.ephemeralForTest = key(v, "init_ephemeral");
        responder.ephemeralForTest = key(v, "resp_ephemeral");
        // The fixture is consistent only if the initiator's remote key is the public half of the
        // responder's static key.
        EXPECT_EQ(*remote, key(v, "resp_static").publicKey());

        const auto& messages = v.at("messages");
        // Each vector needs two handshake messages plus at least two transport messages.
        ASSERT_GE(messages.size(), 4u);
        auto payload = [&](size_t i) { return hexOf(messages[i], "payload"); };
        auto expected = [&](size_t i) { return messages[i].at("ciphertext").get<std::string>(); };

        welmo::Bytes a = initiator.writeMessageA(payload(0));
        EXPECT_EQ(toHex(a), expected(0));
        // Message A adds 96 bytes to its payload and message B adds 48, the same sizes the
        // length-limit test uses.
        EXPECT_EQ(a.size(), payload(0).size() + 96);
        EXPECT_EQ(responder.readMessageA(a), payload(0));
        EXPECT_EQ(responder.rs(), key(v, "init_static").publicKey());

        auto [b, responderTransport] = responder.writeMessageB(payload(1));
        EXPECT_EQ(toHex(b), expected(1));
        EXPECT_EQ(b.size(), payload(1).size() + 48);
        auto [bPayload, initiatorTransport] = initiator.readMessageB(b);
        EXPECT_EQ(bPayload, payload(1));

        EXPECT_EQ(initiatorTransport.handshakeHash, responderTransport.handshakeHash);
        // The handshake hash is compared against the fixture only when the vector supplies one.
        if (v.contains("handshake_hash")) {
            EXPECT_EQ(toHex(initiatorTransport.handshakeHash), v.at("handshake_hash").get<std::string>());
        }
        EXPECT_EQ(initiatorTransport.send.key, responderTransport.receive.key);
        EXPECT_EQ(initiatorTransport.receive.key, responderTransport.send.key);

        for (size_t i = 2; i < messages.size(); ++i) {
            SCOPED_TRACE("transport message " + std::to_string(i));
            // Transport messages alternate, starting with the initiator at index 2, and each
            // side's counter advances once per message it seals or opens.
            bool fromInitiator = i % 2 == 0;
            auto& sender = fromInitiator ? initiatorTransport : responderTransport;
            auto& receiver = fromInitiator ? responderTransport : initiatorTransport;
            welmo::Bytes c = sender.encrypt(payload(i));
            EXPECT_EQ(toHex(c), expected(i));
            EXPECT_EQ(receiver.decrypt(c), payload(i));
        }
    }
}

// Vectors 0 and 2 share keys but differ in prologue. The prologue is mixed only into the hash, not
// into the chaining key that the transport keys come from. So the handshake bytes and hash differ
// while the first transport message is identical.
TEST(NoiseIKVectors, PrologueChangesTheHandshakeButNotTheTransportKeys) {
    auto doc = vectors();
    const auto& first = doc.at("vectors")[0];
    const auto& third = doc.at("vectors")[2];
    ASSERT_EQ(first.at("init_static"), third.at("init_static"));
    EXPECT_NE(first.at("messages")[0].at("ciphertext"), third.at("messages")[0].at("ciphertext"));
    EXPECT_NE(first.at("handshake_hash"), third.at("handshake_hash"));
    EXPECT_EQ(first.at("messages")[2].at("ciphertext"), third.at("messages")[2].at("ciphertext"));
}

// RFC 5869 test case 3 (empty salt, i.e. a zero key, and empty info) fixes the HKDF on its own.
TEST(NoiseHkdf, MatchesRfc5869WithEmptyInfo) {
    // A default Key32 stands in for the empty salt, as the comment above describes.
    welmo::Key32 zeroSalt;
    welmo::Bytes ikm(22, 0x0b);
    auto [out1, out2] = welmo::noise::hkdf(zeroSalt, ikm);
    std::string okm = toHex(out1.view()) + toHex(out2.view());
    // Only the first 84 hex characters, 42 bytes, are compared, out of the 64 bytes the two
    // outputs hold together.
    EXPECT_EQ(okm.substr(0, 84),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    // This checks the extract step alone: HMAC keyed by the zero salt over the input key material.
    EXPECT_EQ(toHex(welmo::noise::hmacSha256(zeroSalt.view(), {ikm}).view()),
              "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04");
}
