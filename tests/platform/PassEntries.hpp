#pragma once
// What the process pass tests ask of a pass's entries.

#include "platform/ProcessInfo.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace welmo::test {

// The basics the pass gave `pid`, or nothing when it did not list it.
inline std::optional<platform::ProcessBasics> entryOf(const std::vector<platform::ProcessEntry>& pass,
                                                      int32_t pid) {
    for (const auto& e : pass) {
        if (e.pid == pid) {
            return e.basics;
        }
    }
    return std::nullopt;
}

} // namespace welmo::test
