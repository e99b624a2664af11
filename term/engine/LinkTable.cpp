/*
 * Maps each (params, uri) pair to a small id from 1: links_ holds entry id - 1, ids_ is the
 * reverse map and free_ holds ids handed back by release(). intern() looks the pair up first,
 * reuses a freed id next and only then appends; with kMaxLinks entries and none free it answers 0.
 * A freed entry has an empty uri, which is how get() and release() tell it apart.
 */
#include "term/engine/LinkTable.hpp"

namespace welmo::term {

uint16_t LinkTable::intern(std::string_view params, std::string_view uri) {
    auto key = std::make_pair(std::string(params), std::string(uri));
    if (auto it = ids_.find(key); it != ids_.end()) {
        return it->second;
    }
    uint16_t id;
    if (!free_.empty()) {
        id = free_.back();
        free_.pop_back();
        links_[id - 1u] = {key.first, key.second};
    } else if (links_.size() < kMaxLinks) {
        links_.push_back({key.first, key.second});
        id = uint16_t(links_.size());
    } else {
        return 0;
    }
    ids_.emplace(std::move(key), id);
    return id;
}

const Hyperlink* LinkTable::get(uint16_t id) const {
    if (id == 0 || id > links_.size() || links_[id - 1u].uri.empty()) {
        return nullptr;
    }
    return &links_[id - 1u];
}

size_t LinkTable::release(const std::vector<bool>& used) {
    size_t freed = 0;
    for (size_t i = 0; i < links_.size(); ++i) {
        auto id = uint16_t(i + 1);
        Hyperlink& link = links_[i];
        // Freed entries are skipped; an id past the end of used counts as unused.
        if (link.uri.empty() || (id < used.size() && used[id])) {
            continue;
        }
        ids_.erase(std::make_pair(link.params, link.uri));
        link = {};
        free_.push_back(id);
        ++freed;
    }
    return freed;
}

void LinkTable::clear() {
    if (links_.empty()) {
        return;
    }
    std::vector<Hyperlink>().swap(links_);
    ids_.clear();
    std::vector<uint16_t>().swap(free_);
}

size_t LinkTable::memoryUsage() const {
    size_t total = links_.capacity() * sizeof(Hyperlink) + free_.capacity() * sizeof(uint16_t);
    for (const auto& [key, id] : ids_) {
        // The entry's strings twice (table and map) and a map node.
        total += 2 * (key.first.capacity() + key.second.capacity()) + sizeof(key) + 4 * sizeof(void*);
    }
    return total;
}

} // namespace welmo::term
