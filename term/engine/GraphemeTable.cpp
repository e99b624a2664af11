#include "term/engine/GraphemeTable.hpp"

namespace welmo::term {

std::optional<uint32_t> GraphemeTable::intern(std::u32string_view cluster) {
    std::u32string key(cluster);
    if (auto it = ids_.find(key); it != ids_.end()) {
        return it->second;
    }
    if (strings_.size() >= kMaxClusters) {
        return std::nullopt;
    }
    auto id = uint32_t(strings_.size());
    strings_.push_back(key);
    ids_.emplace(std::move(key), id);
    return id;
}

std::u32string_view GraphemeTable::get(uint32_t id) const {
    if (id >= strings_.size()) {
        return {};
    }
    return strings_[id];
}

void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = 0xFFFD;
    }
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

} // namespace welmo::term
