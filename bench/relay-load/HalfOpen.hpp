#pragma once
// The relay under connections that never finish their request, from many addresses (see
// halfopen.cpp).

#include <cstddef>

namespace welmo::benchload {

// `perSecond` new connections a second, spread over `addresses` addresses, for `seconds`.
void runHalfOpen(size_t addresses, int seconds, size_t perSecond);

} // namespace welmo::benchload
