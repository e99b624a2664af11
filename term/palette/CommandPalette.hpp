#pragma once
// The command palette's ranking: how well a typed query matches a command's title (a greedy fuzzy
// match that favours word starts and runs, folded for case and accents, counted in user-perceived
// characters), how much recent use a command has (halving every seven days), and the order of the
// list that combines the two. Stateless; the caller passes the time.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace welmo::CommandPalette {

using Date = std::chrono::system_clock::time_point;

struct Usage {
    int64_t count = 0;
    Date last{};
    bool operator==(const Usage&) const = default;
};

// Seconds from 1970 to the reference date the stored form counts from (2001-01-01 UTC).
inline constexpr int64_t kReferenceDate = 978307200;

// The usage records by command id as stored: {"id": {"count": 3, "last": 755000000.25}, …}, "last"
// in seconds since 2001-01-01. None when the text is not such an object or any record lacks a key
// or has a value of the wrong kind.
std::optional<std::map<std::string, Usage>> decodeUsage(const std::string& json);
std::string encodeUsage(const std::map<std::string, Usage>& usage);

// count × 2^(−days/7) since the last use; 0 without a record; a future date counts as now.
double usageWeight(const std::optional<Usage>& usage, Date now);

// Query against candidate; none when some query character is not found in order.
std::optional<int64_t> fuzzyScore(const std::string& query, const std::string& candidate);

struct Item {
    std::string id;
    std::string text;
};

// The ids of the matching items, best first; equal keys keep the input order.
std::vector<std::string> rank(const std::vector<Item>& items, const std::string& query,
                              const std::map<std::string, Usage>& usage, Date now);

} // namespace welmo::CommandPalette
