#pragma once
// The hyperlinks (OSC 8) cells refer to by id. Bounded; the screen hands back the ids no cell, pen
// or saved cursor holds any more when it fills, and a reset empties it. An id is only reused once
// nothing refers to it, so a cell never points to another address than the one it was written with.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::term {

struct Hyperlink {
    std::string params; // the key=value list of OSC 8
    std::string uri;
};

class LinkTable {
  public:
    static constexpr size_t kMaxLinks = 8192;
    static constexpr size_t kMaxUriLength = 2048;
    static constexpr size_t kMaxParamsLength = 256;

    // The link's id (from 1); 0 when the table is full.
    uint16_t intern(std::string_view params, std::string_view uri);
    const Hyperlink* get(uint16_t id) const;
    size_t size() const { return ids_.size(); }
    // Frees every id not marked in `used` (indexed by id); returns how many were freed.
    size_t release(const std::vector<bool>& used);
    void clear();
    size_t memoryUsage() const;

  private:
    std::vector<Hyperlink> links_; // id - 1; an empty uri marks a free id
    std::map<std::pair<std::string, std::string>, uint16_t> ids_;
    std::vector<uint16_t> free_;
};

} // namespace welmo::term
