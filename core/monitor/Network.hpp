#pragma once
// The machine's network interfaces: byte counters, the live connections with their kind, speed and
// rates, and the total rates. Rates always come from two counter readings and the time between them.

#include "core/monitor/NetworkConnection.hpp"
#include "core/monitor/SensorCounters.hpp"
#include "platform/Network.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace welmo::Network {

// BSD name → display name and type, as the system lists its interfaces.
using InterfaceInfo = std::map<std::string, platform::InterfaceDescription>;

struct WiFiReading {
    std::string name; // BSD name of the Wi-Fi interface
    std::optional<double> txMbps;
    NetworkConnection::WiFi details;
};

// Interfaces that are never listed and never counted.
inline constexpr std::array<std::string_view, 10> ignoredPrefixes{"lo",  "awdl", "llw", "anpi",  "ap",
                                                                  "gif", "stf",  "XHC", "pktap", "vmenet"};
// Tunnels: listed as VPN connections, left out of the totals.
inline constexpr std::array<std::string_view, 3> tunnelPrefixes{"utun", "ipsec", "ppp"};

// Every interface's cumulative (received, sent) bytes, ignored ones included.
InterfaceCounters counters();

// Bytes per second over all counted interfaces; (0, 0) without previous counters or a positive interval.
std::pair<double, double> totalRates(const InterfaceCounters* previous, const InterfaceCounters& current,
                                     std::optional<double> interval);

// The live connections, primary first, then by BSD name.
std::vector<NetworkConnection> connections(const InterfaceCounters* previous,
                                           const InterfaceCounters& current, std::optional<double> interval);

// Cached for 60 seconds: listing the interfaces is the costly call.
InterfaceInfo interfaceInfo();
std::optional<std::string> primaryInterface();
std::optional<WiFiReading> wifiReading();
std::optional<std::string> wifiStandard(int64_t phyMode, const std::optional<std::string>& band);
// An IPv4 address, or an IPv6 one outside fe80::/10.
bool hasRoutableAddress(const std::string& bsdName);
// "1 Gbit/s", "2.5 Gbit/s", "1000 Mbit/s".
std::string linkSpeedText(double bitsPerSecond);

} // namespace welmo::Network
