#pragma once
// A small absolute URL (scheme://host[:port]/path?query#fragment), such as a relay address, a
// pairing link or a download. Path and query are held percent-encoded, as they stand in the text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

struct QueryItem {
    std::string name;
    std::optional<std::string> value; // absent for an item without "="
    bool operator==(const QueryItem&) const = default;
};

struct Url {
    std::string scheme;
    std::string host;
    std::optional<uint16_t> port;
    std::string path;                 // percent-encoded
    std::optional<std::string> query; // percent-encoded, without "?"
    std::optional<std::string> fragment;

    // Nothing for text without a scheme and "//" authority, with a space or control character, a
    // bad port or a broken percent escape.
    static std::optional<Url> parse(std::string_view text);
    std::string text() const;

    // The query's items, names and values percent-decoded ("+" stays "+"); an escape that does not
    // decode to UTF-8 leaves that value absent. Empty when there is no query.
    std::vector<QueryItem> queryItems() const;
    // Encodes every byte but the unreserved ones, so any text survives the round trip.
    void setQueryItems(const std::vector<QueryItem>& items);
    // Appends one path string below the current path (adding "/" when the path does not end in
    // one); its "/" separate segments, anything a path may not hold is percent-encoded.
    void appendPath(std::string_view path);

    bool operator==(const Url&) const = default;
};

std::string percentEncoded(std::string_view text, bool keepPathCharacters);
// Nothing for a broken escape or a result that is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

} // namespace welmo
