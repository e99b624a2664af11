#pragma once
// The relay beside socat with the largest messages; printed, false only when a hop did not carry.

#include <cstddef>

namespace welmo::benchrelay {

bool largeMessages(size_t rounds);

} // namespace welmo::benchrelay
