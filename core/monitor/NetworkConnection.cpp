#include "core/monitor/NetworkConnection.hpp"

#include <array>
#include <functional>
#include <utility>

namespace welmo {

namespace {

constexpr std::array<std::pair<NetworkConnection::Kind, std::string_view>, 6> kKinds{{
    {NetworkConnection::Kind::wifi, "wifi"},
    {NetworkConnection::Kind::ethernet, "ethernet"},
    {NetworkConnection::Kind::iphone, "iphone"},
    {NetworkConnection::Kind::thunderbolt, "thunderbolt"},
    {NetworkConnection::Kind::vpn, "vpn"},
    {NetworkConnection::Kind::other, "other"},
}};

void mix(size_t& seed, size_t h) {
    seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

template <class T> size_t hashOf(const std::optional<T>& v) {
    return v ? std::hash<T>{}(*v) : 0x51ed27u;
}

} // namespace

std::string_view kindText(NetworkConnection::Kind kind) {
    for (const auto& [k, text] : kKinds) {
        if (k == kind) {
            return text;
        }
    }
    return "other";
}

std::optional<NetworkConnection::Kind> kindFromText(std::string_view text) {
    for (const auto& [k, t] : kKinds) {
        if (t == text) {
            return k;
        }
    }
    return std::nullopt;
}

void to_json(welmo::json::Value& j, const NetworkConnection::Kind& k) {
    j = std::string(kindText(k));
}

void to_json(welmo::json::Value& j, const NetworkConnection::WiFi& w) {
    using welmo::json::put;
    j = welmo::json::Value::object();
    put(j, "standard", w.standard);
    put(j, "bandGHz", w.bandGHz);
    put(j, "channel", w.channel);
    put(j, "widthMHz", w.widthMHz);
    put(j, "rssi", w.rssi);
    put(j, "noise", w.noise);
}

void from_json(const welmo::json::Value& j, NetworkConnection::WiFi& w) {
    using welmo::json::optional;
    w.standard = optional<std::string>(j, "standard");
    w.bandGHz = optional<std::string>(j, "bandGHz");
    w.channel = optional<int64_t>(j, "channel");
    w.widthMHz = optional<int64_t>(j, "widthMHz");
    w.rssi = optional<int64_t>(j, "rssi");
    w.noise = optional<int64_t>(j, "noise");
}

void to_json(welmo::json::Value& j, const NetworkConnection& c) {
    using welmo::json::put;
    j = welmo::json::Value::object();
    put(j, "bsdName", c.bsdName);
    put(j, "name", c.name);
    put(j, "kind", c.kind);
    put(j, "linkBitsPerSec", c.linkBitsPerSec);
    put(j, "primary", c.primary);
    put(j, "inBytesPerSec", c.inBytesPerSec);
    put(j, "outBytesPerSec", c.outBytesPerSec);
    put(j, "wifi", c.wifi);
}

void from_json(const welmo::json::Value& j, NetworkConnection& c) {
    using welmo::json::required;
    c.bsdName = required<std::string>(j, "bsdName");
    c.name = required<std::string>(j, "name");
    auto kind = kindFromText(required<std::string>(j, "kind"));
    if (!kind) {
        throw welmo::json::DecodeError("unknown connection kind");
    }
    c.kind = *kind;
    c.linkBitsPerSec = welmo::json::optional<double>(j, "linkBitsPerSec");
    c.primary = required<bool>(j, "primary");
    c.inBytesPerSec = required<double>(j, "inBytesPerSec");
    c.outBytesPerSec = required<double>(j, "outBytesPerSec");
    c.wifi = welmo::json::optional<NetworkConnection::WiFi>(j, "wifi");
}

} // namespace welmo

using welmo::hashOf;
using welmo::mix;

size_t std::hash<welmo::NetworkConnection::WiFi>::operator()(
    const welmo::NetworkConnection::WiFi& w) const noexcept {
    size_t seed = 0;
    mix(seed, hashOf(w.standard));
    mix(seed, hashOf(w.bandGHz));
    mix(seed, hashOf(w.channel));
    mix(seed, hashOf(w.widthMHz));
    mix(seed, hashOf(w.rssi));
    mix(seed, hashOf(w.noise));
    return seed;
}

size_t std::hash<welmo::NetworkConnection>::operator()(const welmo::NetworkConnection& c) const noexcept {
    size_t seed = 0;
    mix(seed, std::hash<std::string>{}(c.bsdName));
    mix(seed, std::hash<std::string>{}(c.name));
    mix(seed, size_t(c.kind));
    mix(seed, hashOf(c.linkBitsPerSec));
    mix(seed, std::hash<bool>{}(c.primary));
    mix(seed, std::hash<double>{}(c.inBytesPerSec));
    mix(seed, std::hash<double>{}(c.outBytesPerSec));
    mix(seed, hashOf(c.wifi));
    return seed;
}
