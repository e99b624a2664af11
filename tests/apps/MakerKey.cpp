/*
 * Test maker key: the constructor initialises libsodium and makes a fresh Ed25519 key pair, sign
 * gives the multi-part signature of a string, and sha256Hex digests a string and formats it as
 * hex.
 */
#include "MakerKey.hpp"

#include "core/common/Bytes.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

namespace welmo::test {

MakerKey::MakerKey() {
    // sodium_init returns 1 when libsodium is already initialised, so any non-negative result
    // passes.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(publicKey.data(), secretKey.data());
}

std::string MakerKey::sign(const std::string& bytes) const {
    crypto_sign_state state;
    crypto_sign_init(&state);
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_final_create(&state, reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             secretKey.data());
    return signature;
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return lowerHex(d);
}

} // namespace welmo::test
