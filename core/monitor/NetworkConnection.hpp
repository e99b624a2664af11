#pragma once
// One live network connection of a sample: what kind of link it is, its speed and its rates.

#include "core/common/Record.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace welmo {

struct NetworkConnection {
    enum class Kind { wifi, ethernet, iphone, thunderbolt, vpn, other };

    // Wi-Fi details; every field is left out when unknown.
    struct WiFi {
        std::optional<std::string> standard; // "Wi-Fi 6E", "802.11g", …
        std::optional<std::string> bandGHz;  // "2.4", "5" or "6"
        std::optional<int64_t> channel;
        std::optional<int64_t> widthMHz;
        std::optional<int64_t> rssi;  // dBm
        std::optional<int64_t> noise; // dBm
        bool operator==(const WiFi&) const = default;
    };

    std::string bsdName;
    std::string name; // "VPN", the display name, or the BSD name
    Kind kind = Kind::other;
    std::optional<double> linkBitsPerSec;
    bool primary = false;
    double inBytesPerSec = 0;
    double outBytesPerSec = 0;
    std::optional<WiFi> wifi;

    bool operator==(const NetworkConnection&) const = default;
};

std::string_view kindText(NetworkConnection::Kind kind);

WELMO_RECORD(NetworkConnection::Kind);
WELMO_RECORD(NetworkConnection::WiFi);
WELMO_RECORD(NetworkConnection);

} // namespace welmo

template <> struct std::hash<welmo::NetworkConnection::WiFi> {
    size_t operator()(const welmo::NetworkConnection::WiFi& w) const noexcept;
};
template <> struct std::hash<welmo::NetworkConnection> {
    size_t operator()(const welmo::NetworkConnection& c) const noexcept;
};
