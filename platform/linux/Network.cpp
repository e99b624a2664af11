// Interfaces from getifaddrs; the link entries (AF_PACKET) carry the 64-bit counters of
// /proc/net/dev and the speed sysfs reports. Linux offers no Wi-Fi radio figures here.

#include "platform/Network.hpp"

#include "platform/Files.hpp"
#include "platform/linux/KernelFiles.hpp"

#include <charconv>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>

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
        name.remove_prefix(std::min(name.size(), name.find_first_not_of(' ')));
        if (name.empty() || name.find('|') != std::string_view::npos) {
            continue;
        }
        // Received bytes first, then seven more receive fields, then sent bytes.
        uint64_t v[9] = {};
        std::string_view rest = line.substr(colon + 1);
        bool ok = true;
        for (auto& x : v) {
            rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
            auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), x);
            ok = ok && ec == std::errc();
            if (!ok) {
                break;
            }
            rest.remove_prefix(size_t(end - rest.data()));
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
        : sysRoot_(std::move(sysRoot)), procRoot_(std::move(procRoot)), netDev_(procRoot_ + "/net/dev") {}

    std::optional<std::vector<InterfaceAddress>> addresses() override {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) {
            return std::nullopt;
        }
        std::map<std::string, std::pair<uint64_t, uint64_t>> counters;
        if (auto text = readNetDev()) {
            counters = linuxfs::parseNetDev(*text);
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

    std::optional<std::string> primaryInterface() override {
        auto text = linuxfs::readSmall(procRoot_ + "/net/route", 1 << 20);
        return text ? linuxfs::defaultRouteInterface(*text) : std::nullopt;
    }

    std::optional<WiFiRadio> wifi() override { return std::nullopt; }

  private:
    // Into this thread's buffer, which keeps its room from one sample to the next.
    std::optional<std::string_view> readNetDev() const {
        thread_local std::string buffer;
        return readFileAt(AT_FDCWD, netDev_.c_str(), buffer, {.limit = 1 << 20});
    }

    // sysfs gives Mbit/s, -1 or a read error when the link has no speed.
    uint64_t linkSpeed(const std::string& name) const {
        auto mbits = linuxfs::readInteger(sysRoot_ + "/class/net/" + name + "/speed");
        return mbits && *mbits > 0 ? uint64_t(*mbits) * 1000000u : 0;
    }

    std::string sysRoot_;
    std::string procRoot_;
    std::string netDev_;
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
