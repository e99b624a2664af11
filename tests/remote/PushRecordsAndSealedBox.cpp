// Push registrations and messages as JSON, and the sealed box: 28 bytes of overhead, fresh nonces,
// and nothing opens without the right key and every bit intact.

#include "RemoteCore/PushBox.hpp"
#include "RemoteCore/RemotePushRegistration.hpp"
#include "core/common/Base64.hpp"
#include "core/common/Json.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

using namespace welmo;

using welmo::Bytes;

namespace {

// A registration carrying all eight keys with the right types; the tests below break one key at a
// time by text substitution.
const std::string kRegistration =
    R"({"token":"tok","key":"a2V5","environment":"production","language":"ru-RU","load":true,"disk":false,)"
    R"("commands":true,"commandMinutes":5})";

// Only the first occurrence is replaced. If from is absent, find gives npos and
// std::string::replace throws std::out_of_range, so every fragment must appear verbatim in the
// text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Seals and base64-decodes to the raw box. A failed seal is recorded by EXPECT_TRUE and gives
// empty Bytes, so later size checks fail rather than dereference nothing.
Bytes sealedBytes(const PushMessage& m, const welmo::Key32& key) {
    auto text = PushBox::seal(m, key.view());
    EXPECT_TRUE(text);
    return welmo::base64Decoded(text.value_or("")).value_or(Bytes{});
}

} // namespace

TEST(PushRegistration, DecodesOnlyWithAllEightKeysTyped) {
    auto r = welmo::json::decode<RemotePushRegistration>(kRegistration);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (RemotePushRegistration{"tok", "a2V5", "production", "ru-RU", true, false, true, 5}));
    // Encoding then decoding must give back the same record.
    EXPECT_EQ(welmo::json::decode<RemotePushRegistration>(*welmo::json::encode(*r)), r);

    // Each row breaks one key. The first drops commandMinutes together with its leading comma so
    // the JSON stays valid. The others give a string for a bool, a fraction for an integer, null
    // for a string, and 0 for a bool. Every one must fail to decode.
    const std::pair<const char*, const char*> broken[] = {
        {",\"commandMinutes\":5", ""},
        {"\"load\":true", "\"load\":\"true\""},
        {"\"commandMinutes\":5", "\"commandMinutes\":5.5"},
        {"\"token\":\"tok\"", "\"token\":null"},
        {"\"disk\":false", "\"disk\":0"},
    };
    for (auto [from, to] : broken) {
        EXPECT_FALSE(welmo::json::decode<RemotePushRegistration>(replaced(kRegistration, from, to))) << to;
    }
    EXPECT_EQ(RemoteOp::pushRegister, "welmo.push.register");
    EXPECT_EQ(RemoteOp::pushTest, "welmo.push.test");
}

// A missing session is left out of the encoded object, giving exactly three keys. On decoding, an
// explicit null session counts as absent, while a missing body makes the whole message fail.
TEST(PushMessageJson, SessionIsLeftOutWhenAbsent) {
    auto text = welmo::json::encode(PushMessage{"load", "Mac", "busy", std::nullopt});
    ASSERT_TRUE(text);
    auto keys = welmo::json::parse(*text);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->size(), 3u);
    EXPECT_TRUE(keys->contains("kind") && keys->contains("title") && keys->contains("body"));

    auto nullSession =
        welmo::json::decode<PushMessage>(R"({"kind":"k","title":"t","body":"b","session":null})");
    ASSERT_TRUE(nullSession);
    EXPECT_FALSE(nullSession->session);
    EXPECT_FALSE(welmo::json::decode<PushMessage>(R"({"kind":"k","title":"t"})"));
}

TEST(PushBox, SealsWith28BytesAndOpensUnderItsKey) {
    welmo::Key32 key = PushBox::newKey();
    const PushMessage rows[] = {
        {"test", "Tovik Welmo", "Проверка", std::nullopt},
        {"command", "make", "finished after 12 min / exit 0", "session-1"},
        {"disk", "", "", std::nullopt},
    };
    for (const auto& m : rows) {
        SCOPED_TRACE(m.kind);
        auto json = welmo::json::encode(m);
        Bytes box = sealedBytes(m, key);
        // The box is the JSON plus a fixed overhead; the last test shows it as a 12-byte nonce in
        // front and a 16-byte tag behind.
        EXPECT_EQ(box.size(), json->size() + PushBox::overhead);
        auto text = PushBox::seal(m, key.view());
        EXPECT_EQ(PushBox::open(*text, key.view()), m);
        // Comparing the base64 texts of two seals of the same message shows the nonce differs
        // between calls.
        EXPECT_NE(PushBox::seal(m, key.view()), text); // a fresh nonce every time
    }
}

TEST(PushBox, RefusesWrongKeysAndDamagedBoxes) {
    welmo::Key32 key = PushBox::newKey();
    PushMessage m{"load", "t", "b", std::nullopt};
    std::string text = *PushBox::seal(m, key.view());

    // Keys of 0, 31 and 33 bytes, one short of and one past 32, are refused by both seal and open.
    for (size_t size : {0, 31, 33}) {
        Bytes wrong(size, 1);
        EXPECT_FALSE(PushBox::seal(m, wrong)) << size;
        EXPECT_FALSE(PushBox::open(text, wrong)) << size;
    }
    welmo::Key32 other = PushBox::newKey();
    EXPECT_NE(other, key);
    EXPECT_FALSE(PushBox::open(text, other.view()));
    EXPECT_FALSE(PushBox::open("not base64!", key.view()));

    Bytes box = *welmo::base64Decoded(text);
    // Every single-bit flip anywhere in the box, nonce included, must fail to open. For a message
    // of N JSON bytes that is (N + 28) * 8 attempts.
    for (size_t bit = 0; bit < box.size() * 8; ++bit) {
        Bytes flipped = box;
        flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
        ASSERT_FALSE(PushBox::open(welmo::base64Encoded(flipped), key.view())) << "bit " << bit;
    }
}

TEST(PushBox, LayoutIsNonceCiphertextTagForAnyChaChaPolyOpener) {
    // The phone opens the box with its own ChaCha20-Poly1305: the layout is all it has to go by.
    welmo::Key32 key = PushBox::newKey();
    PushMessage m{"command", "make", "done", "1a2b3c4d"};
    Bytes box = sealedBytes(m, key);
    ASSERT_GE(box.size(), PushBox::overhead);
    std::string json(box.size() - PushBox::overhead, '\0');
    // The nonce is the first 12 bytes and everything after it is ciphertext plus tag, decrypted
    // with libsodium's IETF ChaCha20-Poly1305 and no additional data.
    ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<uint8_t*>(json.data()), nullptr,
                                                        nullptr, box.data() + 12, box.size() - 12, nullptr, 0,
                                                        box.data(), key.data()),
              0);
    EXPECT_EQ(json, welmo::json::encode(m));

    // And a box sealed elsewhere in the same layout opens here.
    std::string text = R"({"kind":"test","title":"T","body":"B"})";
    // Built the same way by hand: a random 12-byte nonce, then the ciphertext, then the 16-byte
    // tag.
    Bytes outside(12 + text.size() + 16);
    randombytes_buf(outside.data(), 12);
    ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_encrypt(
                  outside.data() + 12, nullptr, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                  nullptr, 0, nullptr, outside.data(), key.data()),
              0);
    EXPECT_EQ(PushBox::open(welmo::base64Encoded(outside), key.view()),
              (PushMessage{"test", "T", "B", std::nullopt}));
}

TEST(PushBox, ShortBoxesAndEmptyPlaintextGiveNothing) {
    welmo::Key32 key = PushBox::newKey();
    // 27 bytes is one short of the overhead, so open refuses it on length alone.
    EXPECT_FALSE(PushBox::open(welmo::base64Encoded(Bytes(27, 0)), key.view()));

    // A genuine 28-byte box passes the length check and the tag, but holds no message.
    Bytes box(28);
    randombytes_buf(box.data(), 12);
    ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_encrypt(box.data() + 12, nullptr, nullptr, 0, nullptr, 0,
                                                        nullptr, box.data(), key.data()),
              0);
    // The tag checks out, but an empty plaintext is no PushMessage JSON, so open still gives
    // nothing.
    EXPECT_FALSE(PushBox::open(welmo::base64Encoded(box), key.view()));
}
