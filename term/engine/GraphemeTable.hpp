#pragma once
// Interned grapheme clusters of more than one code point (a base with combining marks). Cells refer
// to them by id, so moving or copying cells never touches the heap. The table is bounded; the
// screen hands back the ids no cell holds any more when it fills, and a reset empties it.

#include "term/engine/InternTable.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::term {

class GraphemeTable {
  public:
    // Bounds memory against output that invents endless distinct clusters.
    static constexpr size_t kMaxClusters = 1 << 15;
    static constexpr size_t kMaxCodePoints = 16;

    // The cluster's id; none once the table is full (the caller keeps the base character).
    std::optional<uint32_t> intern(std::u32string_view cluster) {
        return table_.intern(std::u32string(cluster));
    }
    std::u32string_view get(uint32_t id) const {
        const std::u32string* s = table_.get(id);
        return s != nullptr ? std::u32string_view(*s) : std::u32string_view();
    }
    size_t size() const { return table_.size(); }
    // Frees every id not marked in `used` (indexed by id); returns how many were freed.
    size_t release(const std::vector<bool>& used) { return table_.release(used); }
    void clear() { table_.clear(); }
    size_t memoryUsage() const {
        return table_.memoryUsage([](const std::u32string& s) { return s.capacity() * sizeof(char32_t); });
    }

  private:
    InternTable<std::u32string> table_{kMaxClusters, 0};
};

// Appends one code point as UTF-8 (surrogates and out-of-range values as U+FFFD).
void appendUtf8(std::string& out, char32_t c);

} // namespace welmo::term
