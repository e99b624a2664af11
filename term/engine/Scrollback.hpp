#pragma once
// Lines that scrolled off the top of the main screen, kept compactly. Each line is encoded once,
// as runs of cells that share a rendition (ASCII one byte a cell, no trailing blanks), into large
// chunks shared by many lines. Lines leave from the oldest end, so whole chunks are freed as they
// empty; resizing may take the newest lines back onto the screen.
//
// Line ids mostly grow in the order lines arrive; each entry keeps the largest id up to it, so a
// binary search finds a line by id, and the rare line that arrives out of order (inserted into
// the screen after lines below it were made) is found in a small map.

#include "term/engine/Line.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace welmo::term {

class Scrollback {
  public:
    explicit Scrollback(size_t limit) : limit_(limit) {}

    size_t size() const { return entries_.size(); }
    size_t limit() const { return limit_; }
    // Lines ever taken from the oldest end; with an index, the line's lasting sequence number.
    uint64_t firstSequence() const { return firstSequence_; }

    // Appends a copy of the line; returns how many of the oldest lines were dropped to stay in
    // the limit.
    size_t push(const Line& line);
    // The line at `index` (0 = oldest) into `into`.
    void read(size_t index, Line& into, const GraphemeTable* graphemes) const;
    LineId id(size_t index) const { return entries_[index].id; }
    bool isWrapped(size_t index) const;
    // Takes the newest line out into `into`.
    void popBack(Line& into, const GraphemeTable* graphemes);
    // Each returns how many lines were dropped.
    size_t setLimit(size_t lines);
    size_t clear();

    std::optional<size_t> find(LineId id) const;

    // Marks every grapheme-table id and every link id that a stored cell holds.
    void markClusters(std::vector<bool>& used) const;
    void markLinks(std::vector<bool>& used) const;

    size_t memoryUsage() const;

  private:
    struct Entry {
        LineId id;
        LineId key; // the largest id of this and all earlier entries
        uint64_t chunk;
        uint32_t offset;
        uint32_t size;
    };
    struct Chunk {
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t capacity = 0;
        uint32_t used = 0;
        uint32_t lines = 0;
    };

    // The entries, oldest first, in a ring that grows to the limit and then turns in place: a
    // full scrollback takes a line in and lets one go without allocating.
    class EntryRing {
      public:
        size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        size_t capacity() const { return slots_.size(); }
        Entry& operator[](size_t i) { return slots_[wrap(head_ + i)]; }
        const Entry& operator[](size_t i) const { return slots_[wrap(head_ + i)]; }
        const Entry& front() const { return (*this)[0]; }
        const Entry& back() const { return (*this)[size_ - 1]; }
        // `room`: how many entries it should hold without growing again, at most.
        void pushBack(const Entry& e, size_t room);
        void popFront() {
            head_ = wrap(head_ + 1);
            --size_;
        }
        void popBack() { --size_; }
        // Holds no more slots than `room` where it can.
        void shrinkTo(size_t room);
        void release() { *this = EntryRing(); }

      private:
        size_t wrap(size_t i) const { return i >= slots_.size() ? i - slots_.size() : i; }
        void reallocate(size_t slots);

        std::vector<Entry> slots_;
        size_t head_ = 0;
        size_t size_ = 0;
    };

    const uint8_t* bytes(const Entry& e) const {
        return chunks_[size_t(e.chunk - firstChunk_)].bytes.get() + e.offset;
    }
    void dropOldest();
    size_t dropBeyondLimit();
    // Calls f(tail, runs, stored cell count) for each line whose flags byte has `flag`.
    template <typename F> void forEachFlagged(uint8_t flag, F&& f) const;

    EntryRing entries_;
    std::deque<Chunk> chunks_;
    Chunk spare_;
    uint64_t firstChunk_ = 0;
    uint64_t firstSequence_ = 0;
    std::unordered_map<LineId, uint64_t> outOfOrder_; // id -> sequence number
    LineId maxId_ = 0;
    size_t limit_;
    std::vector<uint8_t> scratch_;
};

} // namespace welmo::term
