#pragma once
// Typed reads and writes of store files in the store's JSON form (sorted, compact, whole-second
// dates, "\/"). Kept apart from WelmoStore.hpp so that only the files doing them parse the JSON
// library.

#include "core/common/Json.hpp"
#include "core/store/WelmoStore.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace welmo::WelmoStore {

template <class T> std::optional<std::string> encode(const T& value) {
    return welmo::json::encode(value);
}
template <class T> std::optional<T> decode(std::string_view bytes) {
    // Straight from the text where that surely reads the same; the tree has the last word.
    if (auto quick = welmo::json::quickDecode<T>(bytes)) {
        return quick;
    }
    return welmo::json::decode<T>(bytes);
}

// Reads and decodes a store file; nothing when it is missing, unreadable (see readBytes) or undecodable.
template <class T> std::optional<T> load(const std::string& file, size_t limit = kFileLimit) {
    auto bytes = readBytes(file, limit);
    if (!bytes) {
        return std::nullopt;
    }
    return decode<T>(*bytes);
}

// The whole-file writer of the store: encode, then replace the file in one step. Silent on failure.
template <class T> void saveJSON(const T& value, const std::string& file) {
    if (auto bytes = encode(value)) {
        writeBytes(file, *bytes);
    }
}

} // namespace welmo::WelmoStore
