#pragma once
// The built-in library of colour schemes taken from the public collection of terminal colour schemes,
// held as one constant text table and parsed on first use, with the dark test that sorts schemes
// into dark and light ones and the collection's credit texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::SchemeLibrary {

struct Entry {
    std::string name;
    std::string license; // SPDX identifier or expression
    std::string source;  // where the scheme comes from
    std::string background;
    std::string foreground;
    std::string cursor;
    std::string selection;
    std::vector<std::string> ansi;

    bool operator==(const Entry&) const = default;

    // Dark when its background is.
    bool isDark() const;
};

// Rows separated by line feeds, 23 "|"-separated fields each: name, licence, source, background,
// foreground, cursor, selection, then palette entries 0 to 15.
std::string_view table();

// One row; nothing unless it has exactly 23 fields. Fields are taken as they are.
std::optional<Entry> parseRow(std::string_view row);
// Every readable row of a table, in order; empty rows and rows of another width are skipped.
std::vector<Entry> parse(std::string_view table);

// The rows of table(), parsed once on first use (safe from any thread).
const std::vector<Entry>& entries();

// WCAG 2.0 relative luminance below 0.18; the text is read as a colour number, so unreadable text
// is black and therefore dark.
bool isDark(std::string_view colorText);

// The collection the rows come from (host and path) and its licence as the collection states it.
extern const std::string_view collectionSource;
extern const std::string_view collectionLicense;

} // namespace welmo::SchemeLibrary
