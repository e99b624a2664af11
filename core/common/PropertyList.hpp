#pragma once
// Property lists in their XML form (Info.plist, colour presets and friends). Binary and old-style
// text lists are refused as unreadable, as are documents with an internal DTD subset or entity
// declarations; the external DTD a document names is never fetched. Reading is bounded in size and
// depth, so a hostile file costs a refusal, not the process.

#include "core/common/Date.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace welmo {

class PropertyList {
  public:
    using Array = std::vector<PropertyList>;
    using Dictionary = std::map<std::string, PropertyList>;
    // Raw bytes of a <data> element.
    struct Data {
        std::string bytes;
        bool operator==(const Data&) const = default;
    };
    using Variant = std::variant<std::string, int64_t, double, bool, Date, Data, Array, Dictionary>;

    PropertyList() = default;
    PropertyList(Variant v) : value_(std::move(v)) {}

    const Variant& value() const { return value_; }
    template <class T> const T* as() const { return std::get_if<T>(&value_); }
    const std::string* string() const { return as<std::string>(); }
    const Dictionary* dictionary() const { return as<Dictionary>(); }
    const Array* array() const { return as<Array>(); }

    // The member of a dictionary; nothing when this is no dictionary or has no such key.
    const PropertyList* find(const std::string& key) const;
    // The member's text, only when it is a <string>.
    std::optional<std::string> stringFor(const std::string& key) const;

    bool operator==(const PropertyList&) const = default;

  private:
    Variant value_;
};

// Documents larger than this, or nested deeper than kPropertyListMaxDepth, are refused.
inline constexpr size_t kPropertyListMaxBytes = 16u << 20;
inline constexpr size_t kPropertyListMaxDepth = 128;

// Parses a whole XML property list; nothing when it is binary, malformed or not a property list.
std::optional<PropertyList> parsePropertyList(std::string_view bytes);

// The XML form (version 1.0, no document type line): dictionary keys in byte order, reals in their
// shortest text that reads back to the same number, data in base64, dates in UTC. Nothing when the
// list holds a real that is not finite, a text that is not UTF-8 or one with a character XML 1.0
// cannot carry, or nests deeper than kPropertyListMaxDepth.
std::optional<std::string> writePropertyList(const PropertyList& list);

// Reads and parses a file; nothing when it cannot be read or parsed.
std::optional<PropertyList> readPropertyList(const std::string& path);

} // namespace welmo
