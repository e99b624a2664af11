#pragma once
// Interned grapheme clusters of more than one code point (a base with combining marks). Cells refer
// to them by id, so moving or copying cells never touches the heap. The table is bounded; the
// screen hands back the ids no cell holds any more when it fills, and a reset empties it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace welmo::term {

class GraphemeTable {
  public:
    // Bounds memory against output that invents endless distinct clusters.
    static constexpr size_t kMaxClusters = 1 << 15;
    static constexpr size_t kMaxCodePoints = 16;

    // The cluster's id; none once the table is full (the caller keeps the base character).
    std::optional<uint32_t> intern(std::u32string_view cluster);
    std::u32string_view get(uint32_t id) const;
    size_t size() const { return ids_.size(); }
    // Frees every id not marked in `used` (indexed by id); returns how many were freed.
    size_t release(const std::vector<bool>& used);
    void clear();
    size_t memoryUsage() const;

  private:
    std::vector<std::u32string> strings_; // by id; empty for a free id
    std::unordered_map<std::u32string, uint32_t> ids_;
    std::vector<uint32_t> free_;
};

// Appends one code point as UTF-8 (surrogates and out-of-range values as U+FFFD).
void appendUtf8(std::string& out, char32_t c);

} // namespace welmo::term
