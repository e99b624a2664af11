#pragma once
// How often each key (a Mac id, a source) may do something: `burst` at once, then one more every
// `every`. Keys back at a full allowance are forgotten by `tidy`.

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace welmo::relay {

class Allowances {
  public:
    using Steady = std::chrono::steady_clock;

    Allowances(size_t burst, Steady::duration every) : burst_(double(burst)), every_(every) {}

    // Takes one from the key's allowance; false when none is left.
    bool take(const std::string& key, Steady::time_point now);
    // Whether the key has one left, taking nothing.
    bool available(const std::string& key, Steady::time_point now) const;
    void tidy(Steady::time_point now);
    size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        double allowance = 0;
        Steady::time_point at;
    };
    double allowanceAt(const Entry& e, Steady::time_point now) const;

    double burst_;
    Steady::duration every_;
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace welmo::relay
