#pragma once
// What every store decoder must hold to: whatever it accepts it writes back, and what it writes
// it reads again to the same bytes. Any break aborts, so the fuzzer keeps the input.

#include "core/common/Json.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace fuzz {

inline std::string_view text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

// The decoded record, for further checks.
template <class T> std::optional<T> decodeAndRoundTrip(std::string_view bytes) {
    auto value = welmo::json::decode<T>(bytes);
    if (!value) {
        return value;
    }
    auto once = welmo::json::encode(*value);
    if (!once) {
        broken("a decoded record cannot be written");
    }
    auto again = welmo::json::decode<T>(*once);
    if (!again) {
        broken("a written record does not read back");
    }
    auto twice = welmo::json::encode(*again);
    if (!twice || *twice != *once) {
        broken("a record changes when written a second time");
    }
    return value;
}

} // namespace fuzz
