#pragma once
// The hyperlinks (OSC 8) cells refer to by id. Bounded; the screen hands back the ids no cell, pen
// or saved cursor holds any more when it fills, and a reset empties it. An id is only reused once
// nothing refers to it, so a cell never points to another address than the one it was written with.

#include "term/engine/InternTable.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::term {

struct Hyperlink {
    std::string params; // the key=value list of OSC 8
    std::string uri;
    friend bool operator==(const Hyperlink&, const Hyperlink&) = default;
};

struct HyperlinkHash {
    size_t operator()(const Hyperlink& h) const {
        return std::hash<std::string>()(h.params) * 31 + std::hash<std::string>()(h.uri);
    }
};

class LinkTable {
  public:
    static constexpr size_t kMaxLinks = 8192;
    static constexpr size_t kMaxUriLength = 2048;
    static constexpr size_t kMaxParamsLength = 256;

    // The link's id (from 1); 0 when the table is full.
    uint16_t intern(std::string_view params, std::string_view uri) {
        return uint16_t(table_.intern(Hyperlink{std::string(params), std::string(uri)}).value_or(0));
    }
    const Hyperlink* get(uint16_t id) const { return table_.get(id); }
    size_t size() const { return table_.size(); }
    // Frees every id not marked in `used` (indexed by id); returns how many were freed.
    size_t release(const std::vector<bool>& used) { return table_.release(used); }
    void clear() { table_.clear(); }
    size_t memoryUsage() const {
        return table_.memoryUsage([](const Hyperlink& h) { return h.params.capacity() + h.uri.capacity(); });
    }

  private:
    InternTable<Hyperlink, HyperlinkHash> table_{kMaxLinks, 1};
};

} // namespace welmo::term
