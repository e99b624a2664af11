#pragma once
// A maker's signing key made for the test, and the digest the feed gives for an archive.

#include <array>
#include <cstdint>
#include <string>

namespace welmo::test {

struct MakerKey {
    std::array<uint8_t, 32> publicKey{};
    std::array<uint8_t, 64> secretKey{};
    MakerKey();
    // The detached Ed25519 signature (the multi-part form) of the bytes.
    std::string sign(const std::string& bytes) const;
};

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256Hex(const std::string& bytes);

} // namespace welmo::test
