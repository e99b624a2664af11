#pragma once
// Interfaces described by hand; each address is one getifaddrs entry.

#include "platform/Network.hpp"

#include <net/if.h>

namespace welmo::platform::fake {

class FakeNetwork final : public Network {
  public:
    static constexpr unsigned kUpRunning = IFF_UP | IFF_RUNNING;

    // An interface's link entry with its counters and speed.
    void link(const std::string& name, uint64_t received, uint64_t sent, uint64_t baud = 0,
              unsigned flags = kUpRunning);
    void ipv4(const std::string& name, unsigned flags = kUpRunning);
    void ipv6(const std::string& name, uint8_t first, uint8_t second, unsigned flags = kUpRunning);
    // Changes the counters of an interface's link entry.
    void count(const std::string& name, uint64_t received, uint64_t sent);

    bool failAddresses = false;
    std::vector<InterfaceAddress> entries;
    std::map<std::string, InterfaceDescription> descriptions;
    std::optional<std::string> primary;
    std::optional<WiFiRadio> radio;
    int addressCalls = 0;
    int interfaceCalls = 0;

    std::optional<std::vector<InterfaceAddress>> addresses() override;
    std::map<std::string, InterfaceDescription> interfaces() override {
        ++interfaceCalls;
        return descriptions;
    }
    std::optional<std::string> primaryInterface() override { return primary; }
    std::optional<WiFiRadio> wifi() override { return radio; }
};

} // namespace welmo::platform::fake
