/*
 * Spends and refills a separate allowance for each key. Nothing ticks between calls: allowanceAt
 * works out the growth from the time since the entry was last updated. take stores that figure
 * with the new time before spending one.
 */
#include "tools/welmo-relay/Allowances.hpp"

#include <algorithm>

namespace welmo::relay {

double Allowances::allowanceAt(const Entry& e, Steady::time_point now) const {
    if (e.allowance >= burst_ || now <= e.at || every_.count() <= 0) {
        return e.allowance;
    }
    // With every = 2 s and 3 s gone, grown is 1.5, so an allowance of 0.2 becomes 1.7; the result
    // is capped at burst.
    double grown = std::chrono::duration<double>(now - e.at) / std::chrono::duration<double>(every_);
    return std::min(burst_, e.allowance + grown);
}

bool Allowances::take(const std::string& key, Steady::time_point now) {
    auto [it, added] = entries_.try_emplace(key);
    Entry& e = it->second;
    // A new key starts full, so its first take leaves burst − 1.
    e.allowance = added ? burst_ : allowanceAt(e, now);
    e.at = now;
    if (e.allowance < 1) {
        return false;
    }
    e.allowance -= 1;
    return true;
}

bool Allowances::available(const std::string& key, Steady::time_point now) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? burst_ >= 1 : allowanceAt(it->second, now) >= 1;
}

void Allowances::tidy(Steady::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        // A key that would be back at full is indistinguishable from a new one, so dropping it
        // changes no answer.
        it = allowanceAt(it->second, now) >= burst_ ? entries_.erase(it) : std::next(it);
    }
}

} // namespace welmo::relay
