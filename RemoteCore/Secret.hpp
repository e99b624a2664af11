#pragma once
// Secrets of the remote-access code that wipe themselves, on libsodium.

#include "core/common/Bytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace welmo {

// libsodium must be initialised once before its random source and fastest code paths are used;
// every entry point that needs it calls this (cheap after the first call, thread-safe).
void sodiumReady();

// Zeroes memory in a way the compiler cannot drop.
void wipe(void* data, size_t size);

bool equalInConstantTime(const void* a, const void* b, size_t size);

// The system's cryptographically secure random source.
void randomBytes(void* data, size_t size);
// A uniform draw from 0 to upper − 1 without modulo bias; upper must be at least 1.
uint32_t randomBelow(uint32_t upper);

// A fixed-size secret (private key, chaining key, cipher key) that is wiped when it goes.
template <size_t N> struct Secret {
    std::array<uint8_t, N> bytes{};

    Secret() = default;
    Secret(const Secret&) = default;
    Secret& operator=(const Secret&) = default;
    ~Secret() { wipe(bytes.data(), N); }

    uint8_t* data() { return bytes.data(); }
    const uint8_t* data() const { return bytes.data(); }
    static constexpr size_t size() { return N; }
    ByteView view() const { return {bytes.data(), N}; }
    // Constant time, so comparing keys leaks nothing about where they differ.
    bool operator==(const Secret& other) const {
        return equalInConstantTime(bytes.data(), other.bytes.data(), N);
    }
};

using Key32 = Secret<32>;

} // namespace welmo
