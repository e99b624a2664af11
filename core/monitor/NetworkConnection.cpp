/*
 * Maps connection kinds to raw JSON text and registers the record fields. It hashes both records
 * by folding each field's hash into a running seed.
 */
#include "core/monitor/NetworkConnection.hpp"

#include "core/common/Fields.hpp"

#include <functional>
#include <utility>

namespace welmo {

namespace {

using Kind = NetworkConnection::Kind;
// Raw texts for the six kinds; kindText falls back to "other" for a value outside the table.
constexpr json::RawValue<Kind> kKinds[] = {
    {Kind::wifi, "wifi"},     {Kind::ethernet, "ethernet"},
    {Kind::iphone, "iphone"}, {Kind::thunderbolt, "thunderbolt"},
    {Kind::vpn, "vpn"},       {Kind::other, "other"},
};

void mix(size_t& seed, size_t h) {
    // Folds h into seed; the shifts make the result depend on the order of calls, so the field
    // order below fixes the hash.
    seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

template <class T> size_t hashOf(const std::optional<T>& v) {
    // An empty optional hashes to one fixed constant.
    return v ? std::hash<T>{}(*v) : 0x51ed27u;
}

} // namespace

std::string_view kindText(NetworkConnection::Kind kind) {
    return json::rawOf(kKinds, kind).value_or("other");
}

WELMO_RAW_VALUES(NetworkConnection::Kind, kKinds, "unknown connection kind")

WELMO_FIELDS(NetworkConnection::WiFi, WELMO_FIELD(standard), WELMO_FIELD(bandGHz), WELMO_FIELD(channel),
             WELMO_FIELD(widthMHz), WELMO_FIELD(rssi), WELMO_FIELD(noise))

WELMO_FIELDS(NetworkConnection, WELMO_FIELD(bsdName), WELMO_FIELD(name), WELMO_FIELD(kind),
             WELMO_FIELD(linkBitsPerSec), WELMO_FIELD(primary), WELMO_FIELD(inBytesPerSec),
             WELMO_FIELD(outBytesPerSec), WELMO_FIELD(wifi))

} // namespace welmo

using welmo::hashOf;
using welmo::mix;

size_t std::hash<welmo::NetworkConnection::WiFi>::operator()(
    const welmo::NetworkConnection::WiFi& w) const noexcept {
    // Covers all six fields that operator== compares, so equal values hash alike.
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
    // Mixes every field operator== compares, in declaration order; the kind enters as its integer
    // value.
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
