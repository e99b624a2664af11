// Interfaces from getifaddrs; the link entries (AF_PACKET) carry the 64-bit counters of
// /proc/net/dev and the speed sysfs reports. Linux offers no Wi-Fi radio figures here.

#include "platform/Network.hpp"

#include "platform/Files.hpp"
#include "platform/linux/KernelFiles.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace welmo::platform {

namespace linuxfs {

std::map<std::string, std::pair<uint64_t, uint64_t>> parseNetDev(std::string_view text) {
    std::map<std::string, std::pair<uint64_t, uint64_t>> out;
    for (size_t at = 0; at < text.size();) {
        const size_t eol = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, eol - at);
        at = eol + 1;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && name.front() == ' ') {
            name.remove_prefix(1);
        }
        if (name.empty() || name.find('|') != std::string_view::npos) {
            continue;
        }
        // Received bytes first, then seven more receive fields, then sent bytes.
        uint64_t v[9] = {};
        const char* p = line.data() + colon + 1;
        const char* const end = line.data() + line.size();
        bool ok = true;
        for (auto& x : v) {
            while (p < end && (*p == ' ' || *p == '\t')) {
                ++p;
            }
            auto [next, ec] = std::from_chars(p, end, x);
            ok = ok && ec == std::errc();
            if (!ok) {
                break;
            }
            p = next;
        }
        if (ok) {
            out[std::string(name)] = {v[0], v[8]};
        }
    }
    return out;
}

std::optional<std::string> defaultRouteInterface(std::string_view text) {
    std::istringstream lines{std::string(text)};
    std::string line;
    std::getline(lines, line); // header
    std::optional<std::string> best;
    unsigned long bestMetric = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, mask;
        unsigned long flags = 0, refs = 0, use = 0, metric = 0;
        if (!(fields >> iface >> destination >> gateway >> std::hex >> flags >> std::dec >> refs >> use >>
              metric >> mask)) {
            continue;
        }
        bool up = flags & 0x1;
        if (up && destination == "00000000" && mask == "00000000" && (!best || metric < bestMetric)) {
            best = iface;
            bestMetric = metric;
        }
    }
    return best;
}

} // namespace linuxfs

namespace {

class LinuxNetwork final : public Network {
  public:
    LinuxNetwork(std::string sysRoot, std::string procRoot)
        : sysRoot_(std::move(sysRoot)), procRoot_(std::move(procRoot)), netDev_(procRoot_ + "/net/dev"),
          route_(procRoot_ + "/net/route") {}

    ~LinuxNetwork() override {
        if (watch_ >= 0) {
            ::close(watch_);
        }
    }
    LinuxNetwork(const LinuxNetwork&) = delete;
    LinuxNetwork& operator=(const LinuxNetwork&) = delete;

    // The listing is kept while the kernel announces no change to a link or an address (it tells
    // a socket that listens for them) and for a minute at most; the byte counts are read each time.
    std::optional<std::vector<InterfaceAddress>> addresses() override {
        std::lock_guard lock(listMutex_);
        std::map<std::string, std::pair<uint64_t, uint64_t>> counters;
        if (auto text = readNetDev()) {
            counters = linuxfs::parseNetDev(*text);
        }
        const auto now = std::chrono::steady_clock::now();
        takeAnnouncements();
        if (list_ && !linksStale_ && now - listed_ < kListAgain) {
            std::vector<InterfaceAddress> out = *list_;
            bool counted = true;
            for (auto& a : out) {
                if (a.family != InterfaceAddress::Family::link) {
                    continue;
                }
                if (auto it = counters.find(a.name); it != counters.end()) {
                    std::tie(a.receivedBytes, a.sentBytes) = it->second;
                } else {
                    counted = false;
                }
            }
            if (counted) {
                return out;
            }
        }
        // Listening first: a change made while the list is read is then announced to the next call.
        openWatch();
        takeAnnouncements();
        linksStale_ = false;
        list_ = listAddresses(counters);
        listed_ = now;
        return list_;
    }

    // The kept list as it is, without reading the counters again; listed afresh as addresses()
    // would be, with the counts the listing itself carries.
    std::optional<std::vector<InterfaceAddress>> addressesWithoutCounts() override {
        std::lock_guard lock(listMutex_);
        const auto now = std::chrono::steady_clock::now();
        takeAnnouncements();
        if (list_ && !linksStale_ && now - listed_ < kListAgain) {
            return list_;
        }
        openWatch();
        takeAnnouncements();
        linksStale_ = false;
        list_ = listAddresses({});
        listed_ = now;
        return list_;
    }

    // /proc/net/dev alone lists every interface with its counters, as the link entries do: no
    // address list and no link speeds for a caller that counts bytes.
    std::optional<std::map<std::string, std::pair<uint64_t, uint64_t>>> linkCounters() override {
        if (auto text = readNetDev()) {
            return linuxfs::parseNetDev(*text);
        }
        return Network::linkCounters();
    }

    std::map<std::string, InterfaceDescription> interfaces() override {
        std::map<std::string, InterfaceDescription> out;
        std::string net = sysRoot_ + "/class/net";
        for (const auto& name : linuxfs::listFolder(net)) {
            std::string dir = net + "/" + name;
            InterfaceDescription d;
            if (linuxfs::exists(dir + "/wireless") || linuxfs::exists(dir + "/phy80211")) {
                d.type = std::string(kInterfaceTypeIEEE80211);
            } else if (linuxfs::readInteger(dir + "/type") == 1 && linuxfs::exists(dir + "/device")) {
                // ARPHRD_ETHER on real hardware; bridges, veth and tap devices have no device.
                d.type = std::string(kInterfaceTypeEthernet);
            }
            out[name] = d;
        }
        return out;
    }

    // The kernel's routing table is read again only when it announced a change to a route, a link
    // or an address (a link that goes down takes its routes along without a word about them), and
    // once a minute at most; a stand-in table under another root is read on every call.
    std::optional<std::string> primaryInterface() override {
        std::lock_guard lock(listMutex_);
        openWatch();
        takeAnnouncements();
        const auto now = std::chrono::steady_clock::now();
        if (primary_ && !routeStale_ && watch_ >= 0 && route_.held() && now - routed_ < kListAgain) {
            return *primary_;
        }
        // Before the read: a change made while it is read is announced to the next call.
        routeStale_ = false;
        thread_local std::string buffer;
        auto text = route_.read(buffer);
        primary_ = text ? linuxfs::defaultRouteInterface(*text) : std::nullopt;
        routed_ = now;
        return *primary_;
    }

    std::optional<WiFiRadio> wifi() override { return std::nullopt; }

  private:
    std::optional<std::vector<InterfaceAddress>>
    listAddresses(const std::map<std::string, std::pair<uint64_t, uint64_t>>& counters) const {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) {
            return std::nullopt;
        }
        std::vector<InterfaceAddress> out;
        for (ifaddrs* e = list; e; e = e->ifa_next) {
            if (!e->ifa_name) {
                continue;
            }
            InterfaceAddress a;
            a.name = e->ifa_name;
            a.flags = e->ifa_flags;
            int family = e->ifa_addr ? e->ifa_addr->sa_family : AF_UNSPEC;
            if (family == AF_PACKET) {
                a.family = InterfaceAddress::Family::link;
                a.hasLinkData = true;
                if (auto it = counters.find(a.name); it != counters.end()) {
                    std::tie(a.receivedBytes, a.sentBytes) = it->second;
                } else if (e->ifa_data) {
                    auto* stats = static_cast<const rtnl_link_stats*>(e->ifa_data);
                    a.receivedBytes = stats->rx_bytes;
                    a.sentBytes = stats->tx_bytes;
                }
                a.baudRate = linkSpeed(a.name);
            } else if (family == AF_INET) {
                a.family = InterfaceAddress::Family::ipv4;
            } else if (family == AF_INET6) {
                a.family = InterfaceAddress::Family::ipv6;
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(e->ifa_addr);
                a.ipv6Start = {in6->sin6_addr.s6_addr[0], in6->sin6_addr.s6_addr[1]};
            }
            out.push_back(std::move(a));
        }
        freeifaddrs(list);
        return out;
    }

    // A socket that hears of every new, changed or removed link, address and route; opened once.
    void openWatch() {
        if (watch_ >= 0 || watchFailed_) {
            return;
        }
        watch_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE;
        if (watch_ >= 0 && ::bind(watch_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            ::close(watch_);
            watch_ = -1;
        }
        // Without it every call lists and reads afresh.
        watchFailed_ = watch_ < 0;
    }

    // Takes the kernel's announcements off the socket. Any of them, or announcements lost for want
    // of room, makes both the list and the route stale: a link's change moves routes too.
    void takeAnnouncements() {
        if (watch_ < 0) {
            linksStale_ = routeStale_ = true;
            return;
        }
        char scratch[8192];
        for (;;) {
            ssize_t n = ::recv(watch_, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n > 0 || (n < 0 && errno == ENOBUFS)) {
                linksStale_ = routeStale_ = true;
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
    }

    // Into this thread's buffer, which keeps its room from one sample to the next.
    std::optional<std::string_view> readNetDev() const {
        thread_local std::string buffer;
        return netDev_.read(buffer);
    }

    // sysfs gives Mbit/s, -1 or a read error when the link has no speed.
    uint64_t linkSpeed(const std::string& name) const {
        auto mbits = linuxfs::readInteger(sysRoot_ + "/class/net/" + name + "/speed");
        return mbits && *mbits > 0 ? uint64_t(*mbits) * 1000000u : 0;
    }

    static constexpr std::chrono::seconds kListAgain{60};

    std::string sysRoot_;
    std::string procRoot_;
    std::mutex listMutex_;
    int watch_ = -1;
    bool watchFailed_ = false;
    bool linksStale_ = true;
    bool routeStale_ = true;
    std::optional<std::vector<InterfaceAddress>> list_;
    std::chrono::steady_clock::time_point listed_;
    // The default route's interface as last read, and when.
    std::optional<std::optional<std::string>> primary_;
    std::chrono::steady_clock::time_point routed_;
    // The tables every sample reads, held open.
    mutable linuxfs::KeptFile netDev_;
    linuxfs::KeptFile route_;
};

} // namespace

std::shared_ptr<Network> makeLinuxNetwork(const std::string& sysRoot, const std::string& procRoot) {
    return std::make_shared<LinuxNetwork>(sysRoot, procRoot);
}

Slot<Network>& networkSlot() {
    static auto& slot = *new Slot<Network>([] { return makeLinuxNetwork("/sys", "/proc"); });
    return slot;
}

} // namespace welmo::platform
