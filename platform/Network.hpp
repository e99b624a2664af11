#pragma once
// What the interface rules need of the system: the interface address list (name, family, flags,
// link counters and speed, the start of IPv6 addresses), per-interface display name and type, the
// primary IPv4 interface and the Wi-Fi radio.
// Linux: getifaddrs with AF_PACKET, /proc/net/dev, sysfs speed and type, /proc/net/route; no Wi-Fi.

#include "platform/Slot.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace welmo::platform {

// The type texts the interface rules compare against.
inline constexpr std::string_view kInterfaceTypeIEEE80211 = "IEEE80211";
inline constexpr std::string_view kInterfaceTypeEthernet = "Ethernet";

struct InterfaceAddress {
    enum class Family { link, ipv4, ipv6, other };
    std::string name;
    Family family = Family::other;
    unsigned flags = 0; // IFF_UP, IFF_RUNNING, …
    // Link-layer entries only.
    bool hasLinkData = false;
    uint64_t receivedBytes = 0;
    uint64_t sentBytes = 0;
    uint64_t baudRate = 0; // bits per second, 0 when unknown
    // IPv6 entries only: the first two bytes of the address.
    std::array<uint8_t, 2> ipv6Start{};
};

struct InterfaceDescription {
    std::optional<std::string> displayName;
    std::optional<std::string> type; // kInterfaceTypeIEEE80211, kInterfaceTypeEthernet, …
};

// The radio's own figures, before any interpretation.
struct WiFiRadio {
    std::optional<std::string> interfaceName;
    bool powerOn = false;
    double transmitRate = 0; // Mbit/s
    bool hasChannel = false;
    int64_t channelBand = 0;  // 1 2.4 GHz, 2 5 GHz, 3 6 GHz
    int64_t channelWidth = 0; // 1 20, 2 40, 3 80, 4 160 MHz
    int64_t channelNumber = 0;
    int64_t rssi = 0;
    int64_t noise = 0;
    int64_t phyMode = 0;
};

class Network {
  public:
    virtual ~Network() = default;
    // The interface address list; nothing when it cannot be read.
    virtual std::optional<std::vector<InterfaceAddress>> addresses() = 0;
    // Received and sent bytes of every interface by name, as the link entries of the address list
    // carry them, for a caller that needs nothing else; nothing when they cannot be read.
    virtual std::optional<std::map<std::string, std::pair<uint64_t, uint64_t>>> linkCounters() {
        auto list = addresses();
        if (!list) {
            return std::nullopt;
        }
        std::map<std::string, std::pair<uint64_t, uint64_t>> out;
        for (const auto& a : *list) {
            if (a.family == InterfaceAddress::Family::link && a.hasLinkData) {
                out[a.name] = {a.receivedBytes, a.sentBytes};
            }
        }
        return out;
    }
    // The list as addresses() gives it, except that the byte counts of its link entries may be
    // those of an earlier listing: for a caller that has the counts of now from linkCounters().
    virtual std::optional<std::vector<InterfaceAddress>> addressesWithoutCounts() { return addresses(); }
    // BSD name → display name and type; empty when the interfaces cannot be listed.
    virtual std::map<std::string, InterfaceDescription> interfaces() = 0;
    virtual std::optional<std::string> primaryInterface() = 0;
    // The default Wi-Fi interface's radio; nothing when there is none.
    virtual std::optional<WiFiRadio> wifi() = 0;
};

// The process-wide instance: the Linux one unless a test put another in the slot.
Slot<Network>& networkSlot();
inline std::shared_ptr<Network> network() {
    return networkSlot().get();
}

std::shared_ptr<Network> makeLinuxNetwork(const std::string& sysRoot, const std::string& procRoot);

namespace linuxfs {
// /proc/net/dev: interface name → (received, sent) bytes, 64-bit.
std::map<std::string, std::pair<uint64_t, uint64_t>> parseNetDev(std::string_view text);
// /proc/net/route: the interface of the default route with the lowest metric.
std::optional<std::string> defaultRouteInterface(std::string_view text);
} // namespace linuxfs

} // namespace welmo::platform
