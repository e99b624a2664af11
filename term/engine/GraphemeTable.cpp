#include "term/engine/GraphemeTable.hpp"

namespace welmo::term {

std::optional<uint32_t> GraphemeTable::intern(std::u32string_view cluster) {
    std::u32string key(cluster);
    if (auto it = ids_.find(key); it != ids_.end()) {
        return it->second;
    }
    uint32_t id;
    if (!free_.empty()) {
        id = free_.back();
        free_.pop_back();
        strings_[id] = key;
    } else if (strings_.size() < kMaxClusters) {
        id = uint32_t(strings_.size());
        strings_.push_back(key);
    } else {
        return std::nullopt;
    }
    ids_.emplace(std::move(key), id);
    return id;
}

std::u32string_view GraphemeTable::get(uint32_t id) const {
    if (id >= strings_.size()) {
        return {};
    }
    return strings_[id];
}

size_t GraphemeTable::release(const std::vector<bool>& used) {
    size_t freed = 0;
    for (uint32_t id = 0; id < strings_.size(); ++id) {
        if (strings_[id].empty() || (id < used.size() && used[id])) {
            continue;
        }
        ids_.erase(strings_[id]);
        std::u32string().swap(strings_[id]);
        free_.push_back(id);
        ++freed;
    }
    return freed;
}

void GraphemeTable::clear() {
    if (strings_.empty()) {
        return;
    }
    std::vector<std::u32string>().swap(strings_);
    std::unordered_map<std::u32string, uint32_t>().swap(ids_);
    std::vector<uint32_t>().swap(free_);
}

size_t GraphemeTable::memoryUsage() const {
    size_t total = strings_.capacity() * sizeof(std::u32string) + free_.capacity() * sizeof(uint32_t);
    for (const auto& s : strings_) {
        if (s.capacity() > 3) { // beyond the string's own small buffer
            total += (s.capacity() + 1) * sizeof(char32_t);
        }
    }
    // A node per entry holding a copy of the key, and the bucket array.
    total += ids_.size() * (sizeof(std::u32string) + 2 * sizeof(void*) + kMaxCodePoints * sizeof(char32_t)) +
             ids_.bucket_count() * sizeof(void*);
    return total;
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
