/*
 * Reads interface listings, byte counters and the Wi-Fi radio from the platform network service
 * and turns them into connection records and rates. Callers read counters() twice and pass both
 * readings with the seconds between them; totalRates and connections derive bytes per second from
 * the difference. connections joins one address listing with the cached display names and types,
 * the primary interface and the Wi-Fi reading, filtering by name prefixes. The description list
 * sits behind a mutex and is also refreshed when the service object changes.
 */
#include "core/monitor/Network.hpp"

#include "core/common/Numbers.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <net/if.h>

namespace welmo::Network {

namespace {

using platform::InterfaceAddress;

// A prefix test only, so "lo" also matches "lo0" and any other name starting with it.
bool startsWithAny(const std::string& name, const auto& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view p) { return name.compare(0, p.size(), p) == 0; });
}

bool isIgnored(const std::string& name) {
    return startsWithAny(name, ignoredPrefixes);
}

bool isTunnel(const std::string& name) {
    return startsWithAny(name, tunnelPrefixes);
}

bool containsIgnoringCase(std::string_view text, std::string_view word) {
    // Folds ASCII letters only; other bytes must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// An IPv4 address, or an IPv6 one outside the link-local range.
bool isRoutable(const InterfaceAddress& a) {
    if (a.family == InterfaceAddress::Family::ipv4) {
        return true;
    }
    // fe80::/10 means a first byte of 0xFE and a second from 0x80 to 0xBF.
    bool linkLocal = a.ipv6Start[0] == 0xFE && a.ipv6Start[1] >= 0x80 && a.ipv6Start[1] <= 0xBF;
    // Link-layer entries, which are neither family, never count as routable.
    return a.family == InterfaceAddress::Family::ipv6 && !linkLocal;
}

// One direction's rate; 0 when the count is new or went down (a wrap or a restart).
double rate(const InterfaceCounters* previous, const std::string& name, uint64_t now, bool received,
            double interval) {
    if (!previous) {
        return 0;
    }
    auto it = previous->find(name);
    if (it == previous->end()) {
        return 0;
    }
    uint64_t before = received ? it->second.first : it->second.second;
    // Example: 1000 bytes before, 6000 now and 5 s apart give 1000 bytes/s.
    return now < before ? 0 : double(now - before) / interval;
}

NetworkConnection::Kind kindOf(const std::string& name, const platform::InterfaceDescription* info) {
    using Kind = NetworkConnection::Kind;
    const auto* display = info && info->displayName ? &*info->displayName : nullptr;
    const auto* type = info && info->type ? &*info->type : nullptr;
    // Order decides overlaps: a Wi-Fi type wins over a tunnel name, and a tunnel name over an
    // iPhone or Thunderbolt display name; Ethernet needs the type with nothing earlier matching.
    if (type && *type == platform::kInterfaceTypeIEEE80211) {
        return Kind::wifi;
    }
    if (isTunnel(name)) {
        return Kind::vpn;
    }
    if (display && containsIgnoringCase(*display, "iPhone")) {
        return Kind::iphone;
    }
    if (display && display->rfind("Thunderbolt", 0) == 0) {
        return Kind::thunderbolt;
    }
    // A bridge-named interface counts as Thunderbolt even without a description.
    if (name.rfind("bridge", 0) == 0) {
        return Kind::thunderbolt;
    }
    // No description, or no type and no name match, gives other.
    if (!type) {
        return Kind::other;
    }
    return *type == platform::kInterfaceTypeEthernet ? Kind::ethernet : Kind::other;
}

// The list belongs to the service it was read from: a service installed in its place is read afresh.
struct InterfaceCache {
    // Held for the whole lookup, including the platform listing, so concurrent callers wait for
    // one refresh.
    std::mutex lock;
    // Compared by pointer with the current service to detect a replaced one.
    std::shared_ptr<platform::Network> source;
    std::optional<std::pair<std::chrono::system_clock::time_point, std::shared_ptr<const InterfaceInfo>>>
        value;
};

InterfaceCache& interfaceCache() {
    static InterfaceCache cache;
    return cache;
}

// The cached list itself, which a sample reads without a copy.
std::shared_ptr<const InterfaceInfo> sharedInterfaceInfo() {
    auto& cache = interfaceCache();
    std::lock_guard lock(cache.lock);
    auto now = std::chrono::system_clock::now();
    auto source = platform::network();
    // Reuses the list only while it is under 60 s old and came from the same service object.
    if (cache.value && source == cache.source &&
        std::chrono::duration<double>(now - cache.value->first).count() < 60.0) {
        return cache.value->second;
    }
    cache.source = source;
    // A new shared pointer replaces the old one; holders of the old list keep it alive.
    cache.value.emplace(now, std::make_shared<const InterfaceInfo>(source->interfaces()));
    return cache.value->second;
}

} // namespace

InterfaceCounters counters() {
    // A failed read gives an empty map, so rates against it or from it are 0 for every interface.
    return platform::network()->linkCounters().value_or(InterfaceCounters{});
}

std::pair<double, double> totalRates(const InterfaceCounters* previous, const InterfaceCounters& current,
                                     std::optional<double> interval) {
    // !(x > 0) also rejects a NaN interval.
    if (!interval || !(*interval > 0) || !previous) {
        return {0, 0};
    }
    double in = 0, out = 0;
    for (const auto& [name, now] : current) {
        if (isIgnored(name) || isTunnel(name)) {
            continue;
        }
        auto it = previous->find(name);
        if (it == previous->end()) {
            continue;
        }
        const auto& before = it->second;
        // Either counter going down drops the interface from both totals for this round, unlike
        // rate(), which judges each direction alone.
        if (now.first < before.first || now.second < before.second) {
            continue;
        }
        in += double(now.first - before.first) / *interval;
        out += double(now.second - before.second) / *interval;
    }
    return {in, out};
}

std::vector<NetworkConnection> connections(const InterfaceCounters* previous,
                                           const InterfaceCounters& current, std::optional<double> interval) {
    auto source = platform::network();
    // A machine has a handful of interfaces: short lists of names that point into the listing
    // cost less than sets of copies made every sample.
    std::vector<std::pair<std::string_view, uint64_t>> linkRates;
    std::vector<std::string_view> addressed, running, routable;
    // One listing serves the link speeds, the running state and the routable addresses; the rates
    // come from the counters the caller read.
    const auto addresses = source->addressesWithoutCounts();
    // A failed listing leaves every list empty, so no connection is returned.
    if (addresses) {
        linkRates.reserve(addresses->size());
        addressed.reserve(addresses->size());
        running.reserve(addresses->size());
        routable.reserve(addresses->size());
        // The views point into addresses, which stays alive until the function returns.
        for (const auto& a : *addresses) {
            // Link entries give speeds and IPv4 or IPv6 entries mark an interface as addressed;
            // any entry can mark it running or routable.
            if (a.family == InterfaceAddress::Family::link && a.hasLinkData) {
                linkRates.emplace_back(a.name, a.baudRate);
            } else if (a.family == InterfaceAddress::Family::ipv4 ||
                       a.family == InterfaceAddress::Family::ipv6) {
                addressed.push_back(a.name);
            }
            if ((a.flags & IFF_UP) && (a.flags & IFF_RUNNING)) {
                running.push_back(a.name);
            }
            if (isRoutable(a)) {
                routable.push_back(a.name);
            }
        }
    }
    // Sorting and removing repeats gives each addressed interface once, in BSD name order, which
    // the output keeps.
    std::sort(addressed.begin(), addressed.end());
    addressed.erase(std::unique(addressed.begin(), addressed.end()), addressed.end());
    auto listed = [](const std::vector<std::string_view>& names, std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    const auto info = sharedInterfaceInfo();
    auto primary = primaryInterface();
    auto wifi = wifiReading();

    std::vector<NetworkConnection> list;
    for (std::string_view view : addressed) {
        const std::string name(view);
        // An interface is kept if it is up and running, has no ignored prefix and has at least one
        // routable address; tunnels stay and become VPN entries.
        if (!listed(running, name) || isIgnored(name) || !listed(routable, name)) {
            continue;
        }
        auto it = info->find(name);
        const platform::InterfaceDescription* description = it == info->end() ? nullptr : &it->second;
        NetworkConnection c;
        c.bsdName = name;
        c.kind = kindOf(name, description);
        // An interface listed twice has the speed of its last entry.
        auto r = std::find_if(linkRates.rbegin(), linkRates.rend(),
                              [&](const auto& e) { return e.first == name; });
        // A link speed of 0 is treated as unknown.
        if (r != linkRates.rend() && r->second != 0) {
            c.linkBitsPerSec = double(r->second);
        }
        // The radio's interface gets its details, and its transmit rate in Mbit/s replaces the
        // link speed: 866.7 becomes 866700000 bits/s.
        if (c.kind == NetworkConnection::Kind::wifi && wifi && wifi->name == name) {
            c.wifi = wifi->details;
            if (wifi->txMbps) {
                c.linkBitsPerSec = *wifi->txMbps * 1000000;
            }
        }
        // VPN entries have no speed and a fixed name.
        if (c.kind == NetworkConnection::Kind::vpn) {
            c.linkBitsPerSec.reset();
            c.name = "VPN";
        } else {
            c.name = description && description->displayName ? *description->displayName : name;
        }
        c.primary = primary && *primary == name;
        // Without a positive interval or a current counter for the name, both rates stay 0.
        if (interval && *interval > 0) {
            if (auto now = current.find(name); now != current.end()) {
                c.inBytesPerSec = rate(previous, name, now->second.first, true, *interval);
                c.outBytesPerSec = rate(previous, name, now->second.second, false, *interval);
            }
        }
        list.push_back(std::move(c));
    }
    // In name order already; the primary one, the only one of its kind, goes first.
    auto first = std::find_if(list.begin(), list.end(), [](const NetworkConnection& c) { return c.primary; });
    if (first != list.end()) {
        std::rotate(list.begin(), first, first + 1);
    }
    return list;
}

InterfaceInfo interfaceInfo() {
    // Returns a copy of the cached map.
    return *sharedInterfaceInfo();
}

std::optional<std::string> primaryInterface() {
    return platform::network()->primaryInterface();
}

std::optional<WiFiReading> wifiReading() {
    auto radio = platform::network()->wifi();
    // There is no reading without a radio, an interface name or power.
    if (!radio || !radio->interfaceName || !radio->powerOn) {
        return std::nullopt;
    }
    WiFiReading r;
    r.name = *radio->interfaceName;
    // A rate of 0 or less means unknown.
    if (radio->transmitRate > 0) {
        r.txMbps = radio->transmitRate;
    }
    if (radio->hasChannel) {
        static const std::map<int64_t, std::string> bands{{1, "2.4"}, {2, "5"}, {3, "6"}};
        static const std::map<int64_t, int64_t> widths{{1, 20}, {2, 40}, {3, 80}, {4, 160}};
        // Codes missing from these tables leave band or width empty; the channel number is set
        // whenever hasChannel is.
        if (auto b = bands.find(radio->channelBand); b != bands.end()) {
            r.details.bandGHz = b->second;
        }
        if (auto w = widths.find(radio->channelWidth); w != widths.end()) {
            r.details.widthMHz = w->second;
        }
        r.details.channel = radio->channelNumber;
    }
    // An RSSI or noise of exactly 0 is taken as not reported.
    if (radio->rssi != 0) {
        r.details.rssi = radio->rssi;
    }
    if (radio->noise != 0) {
        r.details.noise = radio->noise;
    }
    // Runs after the band is set, because mode 6 on the "6" band reads as Wi-Fi 6E.
    r.details.standard = wifiStandard(radio->phyMode, r.details.bandGHz);
    return r;
}

std::optional<std::string> wifiStandard(int64_t phyMode, const std::optional<std::string>& band) {
    // Modes outside 1 to 7 give no standard.
    switch (phyMode) {
    case 1:
        return "802.11a";
    case 2:
        return "802.11b";
    case 3:
        return "802.11g";
    case 4:
        return "Wi-Fi 4";
    case 5:
        return "Wi-Fi 5";
    case 6:
        return band && *band == "6" ? "Wi-Fi 6E" : "Wi-Fi 6";
    case 7:
        return "Wi-Fi 7";
    default:
        return std::nullopt;
    }
}

bool hasRoutableAddress(const std::string& bsdName) {
    // Queries the service directly rather than the cached list; a failed listing gives false.
    auto list = platform::network()->addresses();
    if (!list) {
        return false;
    }
    return std::any_of(list->begin(), list->end(),
                       [&](const InterfaceAddress& a) { return a.name == bsdName && isRoutable(a); });
}

std::string linkSpeedText(double bitsPerSecond) {
    if (bitsPerSecond >= 1000000000.0) {
        std::string text = welmo::formatFixed(bitsPerSecond / 1000000000.0, 1) + " Gbit/s";
        // Drops a ".0" before the unit, so 1.0 gives "1 Gbit/s" while 2.5 stays "2.5 Gbit/s".
        for (size_t at; (at = text.find(".0 ")) != std::string::npos;) {
            text.replace(at, 3, " ");
        }
        return text;
    }
    // Below 1 Gbit/s the speed is in whole Mbit/s: 100000000 gives "100 Mbit/s".
    return welmo::formatFixed(bitsPerSecond / 1000000.0, 0) + " Mbit/s";
}

} // namespace welmo::Network
