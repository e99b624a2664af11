#pragma once
// The relay under pairs whose Mac never reads its streams, from many addresses (see unread.cpp).

#include <cstddef>

namespace welmo::benchload {

// `addresses` addresses of ten devices each, for `seconds`; with `early`, each device sends what the
// relay keeps for it before its stream opens.
void runUnread(size_t addresses, int seconds, bool early);

} // namespace welmo::benchload
