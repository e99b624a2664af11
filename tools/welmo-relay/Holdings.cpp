#include "tools/welmo-relay/Holdings.hpp"

#include <algorithm>
#include <utility>

namespace welmo::relay {

Holdings::Holdings(size_t perSource, size_t total, std::function<void(std::function<void()>)> post)
    : perSource_(perSource), totalLimit_(total), post_(std::move(post)) {}

void Holdings::add(const std::string& source, size_t bytes) {
    if (bytes == 0) {
        return;
    }
    auto& e = entries_[source];
    e.bytes += bytes;
    total_ += bytes;
    mostOfOne_ = std::max(mostOfOne_, e.bytes);
    mostInAll_ = std::max(mostInAll_, total_);
    mostSinceTrim_ = std::max(mostSinceTrim_, total_);
}

void Holdings::remove(const std::string& source, size_t bytes) {
    if (bytes == 0) {
        return;
    }
    auto it = entries_.find(source);
    if (it == entries_.end()) {
        return;
    }
    bytes = std::min(bytes, it->second.bytes);
    it->second.bytes -= bytes;
    total_ -= bytes;
    if (totalWaiting_ && total_ <= totalLimit_ / 2) {
        // The whole has room again: every source held back for it may read.
        totalWaiting_ = false;
        std::vector<std::string> sources;
        for (const auto& [s, e] : entries_) {
            if (!e.waiting.empty()) {
                sources.push_back(s);
            }
        }
        for (const auto& s : sources) {
            wakeIf(s);
        }
    }
    wakeIf(source);
}

void Holdings::wakeIf(const std::string& source) {
    auto it = entries_.find(source);
    if (it == entries_.end()) {
        return;
    }
    auto& e = it->second;
    bool wholeFull = total_ >= totalLimit_ && e.bytes >= smallShare;
    if (!e.waiting.empty() && e.bytes <= perSource_ / 2 && !wholeFull) {
        for (auto& wake : e.waiting) {
            post_(std::move(wake));
        }
        e.waiting.clear();
    }
    if (e.bytes == 0 && e.waiting.empty() && e.sockets == 0) {
        entries_.erase(it);
    }
}

bool Holdings::over(const std::string& source) const {
    size_t held = of(source);
    return held >= perSource_ || (total_ >= totalLimit_ && held >= smallShare);
}

void Holdings::wait(const std::string& source, std::function<void()> wake) {
    auto& e = entries_[source];
    if (total_ >= totalLimit_) {
        totalWaiting_ = true;
    }
    e.waiting.push_back(std::move(wake));
    // Nothing may be left to free: look once more at once.
    wakeIf(source);
}

size_t Holdings::of(const std::string& source) const {
    auto it = entries_.find(source);
    return it == entries_.end() ? 0 : it->second.bytes;
}

bool Holdings::burstEnded(size_t mark) {
    if (mostSinceTrim_ <= mark || total_ > mark / 2) {
        return false;
    }
    mostSinceTrim_ = total_;
    return true;
}

void Holdings::closed(const std::string& source) {
    auto it = entries_.find(source);
    if (it == entries_.end()) {
        return;
    }
    if (it->second.sockets > 0) {
        --it->second.sockets;
    }
    wakeIf(source);
}

size_t Holdings::sockets(const std::string& source) const {
    auto it = entries_.find(source);
    return it == entries_.end() ? 0 : it->second.sockets;
}

} // namespace welmo::relay
