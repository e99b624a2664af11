#pragma once
// The coders of a one-key union such as {"none":{}} or {"reveal":{"_0":"/path"}}: a std::variant of
// records, one case key per alternative.

#include "core/common/Json.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace welmo::json {

// The union shape {"<case>": inner}.
Value oneKey(std::string_view key, Value inner);

// The index in `keys` of the one case key the object holds; other keys do not count. Fails with
// "Invalid number of keys found, expected one." when none or several are there.
size_t oneKeyIndex(const Value& obj, const std::string_view* keys, size_t count);

namespace detail {
template <class Variant, size_t... I>
void readAlternative(const Value& inner, Variant& out, size_t index, std::index_sequence<I...>) {
    ((index == I ? (void)(out = get<std::variant_alternative_t<I, Variant>>(inner)) : (void)0), ...);
}
} // namespace detail

// A std::variant of records as the one-key union: the case key of the held alternative (keys in the
// order of the alternatives), its record as the inner object.
template <class Variant, size_t N>
void writeOneOf(Value& j, const Variant& v, const std::array<std::string_view, N>& keys) {
    static_assert(std::variant_size_v<Variant> == N, "json::writeOneOf: one key per alternative");
    j = std::visit([&](const auto& alternative) { return oneKey(keys[v.index()], toValue(alternative)); }, v);
}

template <class Variant, size_t N>
void appendOneOf(std::string& out, const Variant& v, const std::array<std::string_view, N>& keys) {
    static_assert(std::variant_size_v<Variant> == N, "json::appendOneOf: one key per alternative");
    std::visit(
        [&](const auto& alternative) {
            out += '{';
            appendString(out, keys[v.index()]);
            out += ':';
            ::welmo::json::append(out, alternative);
            out += '}';
        },
        v);
}

template <class Variant, size_t N>
void readOneOf(const Value& j, Variant& v, const std::array<std::string_view, N>& keys) {
    static_assert(std::variant_size_v<Variant> == N, "json::readOneOf: one key per alternative");
    size_t index = oneKeyIndex(j, keys.data(), N);
    detail::readAlternative(j.find(keys[index]).value(), v, index, std::make_index_sequence<N>{});
}

} // namespace welmo::json
