#pragma once
// Values interned by their own content, each under a small id: the same value always gets the
// same id while it is kept. Bounded; ids no one refers to any more are released in bulk and then
// reused. The grapheme and hyperlink tables are built on it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace welmo::term {

template <typename Value, typename Hash = std::hash<Value>> class InternTable {
  public:
    // Ids run from `firstId` to `firstId + max - 1`.
    InternTable(size_t max, uint32_t firstId) : max_(max), firstId_(firstId) {}

    // The value's id; none once the table is full.
    std::optional<uint32_t> intern(const Value& value) {
        if (auto it = ids_.find(value); it != ids_.end()) {
            return it->second;
        }
        size_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
            values_[index] = value;
        } else if (values_.size() < max_) {
            index = values_.size();
            values_.push_back(value);
        } else {
            return std::nullopt;
        }
        live_.resize(values_.size());
        live_[index] = true;
        auto id = uint32_t(index + firstId_);
        ids_.emplace(value, id);
        return id;
    }

    const Value* get(uint32_t id) const {
        size_t index = id - firstId_;
        return id >= firstId_ && index < values_.size() && live_[index] ? &values_[index] : nullptr;
    }

    size_t size() const { return ids_.size(); }

    // Frees every id not marked in `used` (indexed by id); returns how many were freed.
    size_t release(const std::vector<bool>& used) {
        size_t freed = 0;
        for (size_t index = 0; index < values_.size(); ++index) {
            size_t id = index + firstId_;
            if (!live_[index] || (id < used.size() && used[id])) {
                continue;
            }
            ids_.erase(values_[index]);
            values_[index] = Value();
            live_[index] = false;
            free_.push_back(index);
            ++freed;
        }
        return freed;
    }

    void clear() {
        if (values_.empty()) {
            return;
        }
        std::vector<Value>().swap(values_);
        std::vector<bool>().swap(live_);
        std::unordered_map<Value, uint32_t, Hash>().swap(ids_);
        std::vector<size_t>().swap(free_);
    }

    // `heapBytes(value)`: what one value holds outside itself.
    template <typename HeapBytes> size_t memoryUsage(HeapBytes&& heapBytes) const {
        size_t total = values_.capacity() * sizeof(Value) + free_.capacity() * sizeof(size_t) +
                       live_.capacity() / 8 + ids_.bucket_count() * sizeof(void*);
        for (const auto& [value, id] : ids_) {
            // The table's copy, the map's copy and a map node.
            total += 2 * heapBytes(value) + sizeof(Value) + 3 * sizeof(void*);
        }
        return total;
    }

  private:
    size_t max_;
    uint32_t firstId_;
    std::vector<Value> values_; // by id - firstId_
    std::vector<bool> live_;
    std::unordered_map<Value, uint32_t, Hash> ids_;
    std::vector<size_t> free_;
};

} // namespace welmo::term
