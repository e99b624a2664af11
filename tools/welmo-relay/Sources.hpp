#pragma once
// What the relay counts per client, so that one client cannot lock the others out: sockets that
// have not finished their request, and how fast it may bind new Mac ids.

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

namespace welmo::relay {

// An IPv4 address (IPv4-mapped ones included), or the /64 of an IPv6 address, which one host
// commonly holds whole.
std::string sourceOf(const boost::asio::ip::address& address);
// The IPv6 /48 that holds a /64 source; empty for an IPv4 one.
std::string wideSourceOf(const std::string& source);

class Sources {
  public:
    using Steady = std::chrono::steady_clock;

    // A source may bind `burst` new ids at once, then one more every `every`.
    Sources(size_t burst, Steady::duration every) : burst_(double(burst)), every_(every) {}

    size_t halfOpen(const std::string& source) const;
    void opened(const std::string& source);
    void finished(const std::string& source, Steady::time_point now);
    // The source holding the most unfinished sockets; nothing when none is held.
    std::optional<std::string> busiest() const;

    // Takes one new binding from the source's allowance; false when it has none left.
    bool takeBinding(const std::string& source, Steady::time_point now);

    // Forgets sources with nothing held and a full allowance.
    void tidy(Steady::time_point now);
    size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        size_t halfOpen = 0;
        double allowance = 0;
        Steady::time_point at;
    };
    double allowanceAt(const Entry& e, Steady::time_point now) const;
    bool idle(const Entry& e, Steady::time_point now) const;

    double burst_;
    Steady::duration every_;
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace welmo::relay
