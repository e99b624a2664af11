#include "tools/welmo-relay/Sources.hpp"

#include <algorithm>
#include <cstdio>

namespace welmo::relay {

std::string sourceOf(const boost::asio::ip::address& address) {
    if (address.is_v4()) {
        return address.to_string();
    }
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    }
    auto bytes = v6.to_bytes();
    std::string text;
    char part[8];
    for (size_t i = 0; i < 8; i += 2) {
        std::snprintf(part, sizeof part, "%x:", unsigned(bytes[i]) << 8 | bytes[i + 1]);
        text += part;
    }
    return text + ":/64";
}

std::string wideSourceOf(const std::string& source) {
    if (source.size() < 3 || source.compare(source.size() - 3, 3, "/64") != 0) {
        return {};
    }
    // "a:b:c:d::/64": the first three groups.
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        at = source.find(':', at);
        if (at == std::string::npos) {
            return {};
        }
        ++at;
    }
    return source.substr(0, at) + ":/48";
}

size_t Sources::halfOpen(const std::string& source) const {
    auto it = entries_.find(source);
    return it == entries_.end() ? 0 : it->second.halfOpen;
}

void Sources::opened(const std::string& source) {
    auto [it, added] = entries_.try_emplace(source);
    if (added) {
        it->second.allowance = burst_;
    }
    ++it->second.halfOpen;
}

void Sources::finished(const std::string& source, Steady::time_point now) {
    auto it = entries_.find(source);
    if (it == entries_.end()) {
        return;
    }
    if (it->second.halfOpen > 0) {
        --it->second.halfOpen;
    }
    if (idle(it->second, now)) {
        entries_.erase(it);
    }
}

std::optional<std::string> Sources::busiest() const {
    const std::string* most = nullptr;
    size_t count = 0;
    for (const auto& [source, e] : entries_) {
        if (e.halfOpen > count) {
            most = &source;
            count = e.halfOpen;
        }
    }
    return most ? std::optional<std::string>(*most) : std::nullopt;
}

double Sources::allowanceAt(const Entry& e, Steady::time_point now) const {
    if (e.allowance >= burst_ || now <= e.at || every_.count() <= 0) {
        return e.allowance;
    }
    double grown = std::chrono::duration<double>(now - e.at) / std::chrono::duration<double>(every_);
    return std::min(burst_, e.allowance + grown);
}

bool Sources::idle(const Entry& e, Steady::time_point now) const {
    return e.halfOpen == 0 && allowanceAt(e, now) >= burst_;
}

bool Sources::takeBinding(const std::string& source, Steady::time_point now) {
    auto [it, added] = entries_.try_emplace(source);
    Entry& e = it->second;
    e.allowance = added ? burst_ : allowanceAt(e, now);
    e.at = now;
    if (e.allowance < 1) {
        return false;
    }
    e.allowance -= 1;
    return true;
}

void Sources::tidy(Steady::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        it = idle(it->second, now) ? entries_.erase(it) : std::next(it);
    }
}

} // namespace welmo::relay
