#pragma once
// The coders of an enum stored as one of its raw texts, from a table of the texts.

#include "core/common/Json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace welmo::json {

template <class Enum> struct RawValue {
    Enum value;
    std::string_view raw;
};

// The raw text of `value`, or nothing when the table lacks it.
template <class Enum, size_t N>
constexpr std::optional<std::string_view> rawOf(const RawValue<Enum> (&table)[N], Enum value) {
    for (const auto& e : table) {
        if (e.value == value) {
            return e.raw;
        }
    }
    return std::nullopt;
}

// Exactly one of the raw texts, case-sensitive; nothing for any other text.
template <class Enum, size_t N>
constexpr std::optional<Enum> fromRaw(const RawValue<Enum> (&table)[N], std::string_view raw) {
    for (const auto& e : table) {
        if (e.raw == raw) {
            return e.value;
        }
    }
    return std::nullopt;
}

// A value outside the table cannot be written and refuses the save.
template <class Enum, size_t N> void writeRaw(Value& j, const RawValue<Enum> (&table)[N], Enum value) {
    auto raw = rawOf(table, value);
    if (!raw) {
        throw EncodeError("enum value without a raw text");
    }
    j = std::string(*raw);
}

template <class Enum, size_t N>
void appendRaw(std::string& out, const RawValue<Enum> (&table)[N], Enum value) {
    auto raw = rawOf(table, value);
    if (!raw) {
        throw EncodeError("enum value without a raw text");
    }
    appendString(out, *raw);
}

// One of the raw texts straight from the text; false for any other (the tree's reader says why).
template <class Enum, size_t N> bool scanRaw(Scanner& s, const RawValue<Enum> (&table)[N], Enum& value) {
    std::string_view raw;
    bool escaped = true;
    if (!s.string(&raw, &escaped)) {
        return false;
    }
    auto found = escaped ? fromRaw(table, unescaped(raw)) : fromRaw(table, raw);
    if (!found) {
        return false;
    }
    value = *found;
    return true;
}

template <class Enum, size_t N>
Enum readRaw(const Value& j, const RawValue<Enum> (&table)[N], const char* unknownText) {
    auto value = fromRaw(table, get<std::string>(j));
    if (!value) {
        detail::fail(unknownText);
    }
    return *value;
}

} // namespace welmo::json
