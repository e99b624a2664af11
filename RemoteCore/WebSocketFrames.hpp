#pragma once
// What both ends of a WebSocket need to frame messages themselves: the masking XOR, the close
// codes a peer may send, and the answer to an upgrade's key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace welmo::websocketframes {

// XORs `size` bytes with the 4-byte key repeated, the first byte with key byte `offset % 4`.
void applyMask(uint8_t* data, size_t size, const std::array<uint8_t, 4>& key, size_t offset = 0);

// A close code a peer may send: the registered ones and those for applications.
bool sendableCloseCode(unsigned code);

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key; empty when it cannot be computed.
std::string acceptFor(const std::string& key);

} // namespace welmo::websocketframes
