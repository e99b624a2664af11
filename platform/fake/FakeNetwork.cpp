/*
 * Each builder appends one InterfaceAddress to entries, and addresses returns a copy of that list.
 * An ipv4 entry carries only name, family and flags.
 */
#include "platform/fake/FakeNetwork.hpp"

namespace welmo::platform::fake {

void FakeNetwork::link(const std::string& name, uint64_t received, uint64_t sent, uint64_t baud,
                       unsigned flags) {
    InterfaceAddress a;
    a.name = name;
    a.family = InterfaceAddress::Family::link;
    a.flags = flags;
    a.hasLinkData = true;
    a.receivedBytes = received;
    a.sentBytes = sent;
    a.baudRate = baud;
    entries.push_back(a);
}

void FakeNetwork::ipv4(const std::string& name, unsigned flags) {
    InterfaceAddress a;
    a.name = name;
    a.family = InterfaceAddress::Family::ipv4;
    a.flags = flags;
    entries.push_back(a);
}

void FakeNetwork::ipv6(const std::string& name, uint8_t first, uint8_t second, unsigned flags) {
    InterfaceAddress a;
    a.name = name;
    a.family = InterfaceAddress::Family::ipv6;
    a.flags = flags;
    a.ipv6Start = {first, second};
    entries.push_back(a);
}

void FakeNetwork::count(const std::string& name, uint64_t received, uint64_t sent) {
    for (auto& a : entries) {
        // Only link entries change, and every link entry under that name does; an unknown name
        // changes nothing.
        if (a.name == name && a.hasLinkData) {
            a.receivedBytes = received;
            a.sentBytes = sent;
        }
    }
}

std::optional<std::vector<InterfaceAddress>> FakeNetwork::addresses() {
    // Counted even when the call fails.
    ++addressCalls;
    if (failAddresses) {
        return std::nullopt;
    }
    return entries;
}

} // namespace welmo::platform::fake
