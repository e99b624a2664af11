#include "term/engine/Scrollback.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace welmo::term {
namespace {

// Encoded line: a flags byte, the width and the stored cell count, the tail cell unless it is the
// default one, then runs: a cell count, the run's rendition, and one unit per cell. A unit is one
// byte for an ASCII or empty cell one column wide; otherwise 0x80 and a varint of the code shifted
// left by two with the width below it, width 3 standing for a wide cell whose plain second half
// follows implicitly.
constexpr uint8_t kWrapped = 1;
constexpr uint8_t kHasClusters = 2;
constexpr uint8_t kHasLinks = 4;
constexpr uint8_t kDefaultTail = 8;
constexpr uint32_t kChunkSize = 64 << 10;

// Writes into a buffer sized beforehand for the worst case.
uint8_t* putVarint(uint8_t* out, uint64_t v) {
    while (v >= 0x80) {
        *out++ = uint8_t(v | 0x80);
        v >>= 7;
    }
    *out++ = uint8_t(v);
    return out;
}

uint64_t getVarint(const uint8_t*& p) {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        uint8_t b = *p++;
        v |= uint64_t(b & 0x7F) << shift;
        if ((b & 0x80) == 0) {
            return v;
        }
    }
}

uint8_t* put32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        *out++ = uint8_t(v >> (8 * i));
    }
    return out;
}

uint32_t get32(const uint8_t*& p) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    p += 4;
    return v;
}

bool sameRendition(const Cell& a, const Cell& b) {
    return a.foreground == b.foreground && a.background == b.background && a.style == b.style &&
           a.link == b.link;
}

uint8_t* putRendition(uint8_t* out, const Cell& c) {
    out = put32(out, c.foreground.bits());
    out = put32(out, c.background.bits());
    *out++ = c.style;
    return putVarint(out, c.link);
}

void getRendition(const uint8_t*& p, Cell& c) {
    c.foreground = Color::fromBits(get32(p));
    c.background = Color::fromBits(get32(p));
    c.style = *p++;
    c.link = uint16_t(getVarint(p));
}

// A cell as two words: the code with the foreground, and the rest (background, style, width, link).
struct CellWords {
    uint64_t low;
    uint64_t high;
};
static_assert(sizeof(Cell) == sizeof(CellWords) && offsetof(Cell, code) == 0 &&
              offsetof(Cell, foreground) == 4 && std::endian::native == std::endian::little);

CellWords wordsOf(const Cell& c) {
    CellWords w;
    std::memcpy(&w, &c, sizeof w);
    return w;
}

// Writes the codes of the cells from `from` on that are one column wide with an ASCII code and the
// rendition of `run`, one byte each, and returns where they end: `from` itself when that cell is not
// one. One pass compares whole words, not fields, and copies.
int putPlainRun(const Cell& run, const Cell* cells, int from, int stored, uint8_t*& out) {
    // The code's low seven bits are free; the rest of the first word must match.
    constexpr uint64_t kCodeMask = ~uint64_t(0x7F);
    int end = from;
#ifdef __SSE2__
    // A cell is one 16-byte vector. Four cells are XORed with the key, ORed together and checked
    // with one test of the mask; the XORed codes are the codes themselves, below 0x80, so packing
    // gathers them into four bytes.
    const __m128i mask = _mm_set_epi64x(-1, int64_t(kCodeMask));
    // The run's rendition with code 0 and width 1 (byte 13).
    static_assert(offsetof(Cell, width) == 13);
    const __m128i rendition = _mm_set_epi64x(int64_t(~(uint64_t(0xFF) << 40)), int64_t(0xFFFFFFFF00000000u));
    const __m128i want =
        _mm_or_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&run)), rendition),
                     _mm_set_epi64x(int64_t(uint64_t(1) << 40), 0));
    const __m128i zero = _mm_setzero_si128();
    auto differ = [&](int i) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + i)), want);
    };
    auto same = [&](__m128i x) {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, mask), zero)) == 0xFFFF;
    };
    for (; end + 4 <= stored; end += 4) {
        __m128i x0 = differ(end), x1 = differ(end + 1), x2 = differ(end + 2), x3 = differ(end + 3);
        if (!same(_mm_or_si128(_mm_or_si128(x0, x1), _mm_or_si128(x2, x3)))) {
            break;
        }
        __m128i codes = _mm_unpacklo_epi64(_mm_unpacklo_epi32(x0, x1), _mm_unpacklo_epi32(x2, x3));
        codes = _mm_packs_epi32(codes, codes);
        auto word = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(codes, codes)));
        std::memcpy(out, &word, 4);
        out += 4;
    }
    for (; end < stored && same(differ(end)); ++end) {
        *out++ = uint8_t(cells[end].code);
    }
#else
    Cell key = run;
    key.code = 0;
    key.width = 1;
    const CellWords want = wordsOf(key);
    for (; end < stored; ++end) {
        CellWords w = wordsOf(cells[end]);
        if (((w.low ^ want.low) & kCodeMask) != 0 || w.high != want.high) {
            break;
        }
        *out++ = uint8_t(cells[end].code);
    }
#endif
    return end;
}

bool isPlainHalf(const Cell& wide, const Cell& next) {
    return next.width == 0 && next.code == 0 && sameRendition(wide, next);
}

// Bytes a varint of up to 64 bits, a rendition and a run header can take.
constexpr size_t kMaxVarint = 10;
constexpr size_t kMaxRendition = 9 + kMaxVarint;
constexpr size_t kMaxPerCell = kMaxVarint + kMaxRendition + 1 + kMaxVarint;

// Returns the encoded size; the buffer only ever grows.
size_t encode(const Line& line, std::vector<uint8_t>& buffer) {
    const Cell& tail = line.tail();
    const Cell* cells = line.stored();
    int stored = line.storedCount();
    while (stored > 0 && cells[stored - 1] == tail) {
        --stored;
    }
    size_t worst = 3 * kMaxVarint + 1 + kMaxRendition + kMaxVarint + size_t(stored) * kMaxPerCell;
    if (buffer.size() < worst) {
        buffer.resize(worst);
    }
    uint8_t* out = buffer.data();
    uint8_t flags = 0;
    if (line.isWrapped()) {
        flags |= kWrapped;
    }
    if (tail == Cell{}) {
        flags |= kDefaultTail;
    }
    if (tail.link != 0) {
        flags |= kHasLinks;
    }
    uint8_t* flagsAt = out++;
    out = putVarint(out, uint64_t(line.cellCount()));
    out = putVarint(out, uint64_t(stored));
    if ((flags & kDefaultTail) == 0) {
        out = putRendition(out, tail);
        out = putVarint(out, uint64_t(tail.code) << 2 | tail.width);
    }
    for (int i = 0; i < stored;) {
        const int start = i;
        const Cell& first = cells[i];
        // The run's cell count comes first, but is known only at its end: one byte is kept for it,
        // which is all but the longest runs need.
        uint8_t* countAt = out++;
        out = putRendition(out, first);
        if (first.link != 0) {
            flags |= kHasLinks;
        }
        // Plain text goes in runs: cells one column wide with an ASCII code and the run's rendition.
        while (i < stored) {
            i = putPlainRun(first, cells, i, stored, out);
            if (i == stored) {
                break;
            }
            // Anything else of the run is written a cell at a time.
            const Cell& c = cells[i];
            if (!sameRendition(c, first)) {
                break;
            }
            if (c.isCluster()) {
                flags |= kHasClusters;
            }
            uint64_t width = c.width;
            if (c.width == 2 && i + 1 < stored && isPlainHalf(c, cells[i + 1])) {
                width = 3;
                ++i;
            }
            *out++ = 0x80;
            out = putVarint(out, uint64_t(c.code) << 2 | width);
            ++i;
        }
        const int end = i;
        auto count = uint64_t(end - start);
        if (count < 0x80) {
            *countAt = uint8_t(count);
        } else {
            uint8_t varint[kMaxVarint];
            auto size = size_t(putVarint(varint, count) - varint);
            std::memmove(countAt + size, countAt + 1, size_t(out - (countAt + 1)));
            std::memcpy(countAt, varint, size);
            out += size - 1;
        }
    }
    *flagsAt = flags;
    return size_t(out - buffer.data());
}

struct Header {
    uint8_t flags;
    int cols;
    int stored;
    Cell tail;
};

Header readHeader(const uint8_t*& p) {
    Header h{};
    h.flags = *p++;
    h.cols = int(getVarint(p));
    h.stored = int(getVarint(p));
    if ((h.flags & kDefaultTail) == 0) {
        getRendition(p, h.tail);
        uint64_t v = getVarint(p);
        h.tail.code = char32_t(v >> 2);
        h.tail.width = uint8_t(v & 3);
    }
    return h;
}

// Calls `run(rendition, count)` for each run and `unit(cell)` for each cell it holds.
template <typename Run, typename Unit> void walkRuns(const uint8_t* p, int stored, Run&& run, Unit&& unit) {
    int done = 0;
    while (done < stored) {
        int count = int(getVarint(p));
        Cell c;
        getRendition(p, c);
        run(c, count);
        for (int end = done + count; done < end;) {
            uint8_t b = *p++;
            if (b < 0x80) {
                c.code = b;
                c.width = 1;
                unit(c);
                ++done;
                continue;
            }
            uint64_t v = getVarint(p);
            c.code = char32_t(v >> 2);
            c.width = uint8_t(v & 3) == 3 ? 2 : uint8_t(v & 3);
            unit(c);
            ++done;
            if ((v & 3) == 3) {
                Cell half = c;
                half.code = 0;
                half.width = 0;
                unit(half);
                ++done;
            }
        }
    }
}

} // namespace

void Scrollback::EntryRing::reallocate(size_t slots) {
    std::vector<Entry> next;
    next.reserve(slots);
    for (size_t i = 0; i < size_; ++i) {
        next.push_back((*this)[i]);
    }
    next.resize(slots);
    slots_ = std::move(next);
    head_ = 0;
}

void Scrollback::EntryRing::pushBack(const Entry& e, size_t room) {
    if (size_ == slots_.size()) {
        constexpr size_t kFirstSlots = 64;
        size_t grown = std::max(kFirstSlots, 2 * slots_.size());
        reallocate(std::max(size_ + 1, std::min(grown, room)));
    }
    slots_[wrap(head_ + size_)] = e;
    ++size_;
}

void Scrollback::EntryRing::shrinkTo(size_t room) {
    if (slots_.size() > std::max(room, size_)) {
        reallocate(std::max(room, size_));
    }
}

size_t Scrollback::push(const Line& line) {
    auto size = uint32_t(encode(line, scratch_));
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < size) {
        Chunk c;
        if (spare_.bytes && spare_.capacity >= size) {
            c = std::exchange(spare_, Chunk{});
            c.used = 0;
            c.lines = 0;
        } else {
            c.capacity = std::max(kChunkSize, size);
            c.bytes.reset(new uint8_t[c.capacity]);
        }
        chunks_.push_back(std::move(c));
    }
    Chunk& chunk = chunks_.back();
    std::memcpy(chunk.bytes.get() + chunk.used, scratch_.data(), size);
    LineId id = line.id();
    bool inOrder = id > maxId_ || entries_.empty();
    maxId_ = inOrder ? id : maxId_;
    // One past the limit: the newest line is in before the oldest leaves.
    entries_.pushBack({id, maxId_, firstChunk_ + chunks_.size() - 1, chunk.used, size}, limit_ + 1);
    chunk.used += size;
    ++chunk.lines;
    if (!inOrder) {
        outOfOrder_[id] = firstSequence_ + entries_.size() - 1;
    }
    return dropBeyondLimit();
}

size_t Scrollback::dropBeyondLimit() {
    size_t dropped = 0;
    while (entries_.size() > limit_) {
        dropOldest();
        ++dropped;
    }
    return dropped;
}

void Scrollback::dropOldest() {
    const Entry& e = entries_.front();
    if (e.id != e.key) {
        outOfOrder_.erase(e.id);
    }
    --chunks_[size_t(e.chunk - firstChunk_)].lines;
    entries_.popFront();
    ++firstSequence_;
    while (!chunks_.empty() && chunks_.front().lines == 0 && (chunks_.size() > 1 || entries_.empty())) {
        // A full scrollback frees a chunk as often as it needs one: keep one for the next.
        if (!spare_.bytes && chunks_.front().capacity == kChunkSize) {
            spare_ = std::move(chunks_.front());
        }
        chunks_.pop_front();
        ++firstChunk_;
    }
}

void Scrollback::read(size_t index, Line& into, const GraphemeTable* graphemes) const {
    const Entry& e = entries_[index];
    const uint8_t* p = bytes(e);
    Header h = readHeader(p);
    into.assign(e.id, h.cols, (h.flags & kWrapped) != 0, h.tail, graphemes);
    CellVector& cells = into.storage();
    cells.reserve(size_t(h.stored));
    walkRuns(
        p, h.stored, [](const Cell&, int) {}, [&](const Cell& c) { cells.push_back(c); });
}

bool Scrollback::isWrapped(size_t index) const {
    return (bytes(entries_[index])[0] & kWrapped) != 0;
}

void Scrollback::popBack(Line& into, const GraphemeTable* graphemes) {
    read(entries_.size() - 1, into, graphemes);
    const Entry e = entries_.back();
    if (e.id != e.key) {
        outOfOrder_.erase(e.id);
    }
    Chunk& chunk = chunks_.back();
    --chunk.lines;
    chunk.used = e.offset;
    entries_.popBack();
    if (chunk.lines == 0) {
        chunks_.pop_back();
    }
    maxId_ = entries_.empty() ? 0 : entries_.back().key;
}

size_t Scrollback::setLimit(size_t lines) {
    limit_ = lines;
    size_t dropped = dropBeyondLimit();
    // A lower limit gives back the slots it no longer needs.
    entries_.shrinkTo(limit_ == 0 ? 0 : limit_ + 1);
    return dropped;
}

size_t Scrollback::clear() {
    if (entries_.empty() && chunks_.empty() && !spare_.bytes) {
        return 0; // nothing to free, and a new deque would allocate
    }
    size_t n = entries_.size();
    firstSequence_ += n;
    firstChunk_ += chunks_.size();
    entries_.release();
    std::deque<Chunk>().swap(chunks_);
    spare_ = {};
    std::unordered_map<LineId, uint64_t>().swap(outOfOrder_);
    maxId_ = 0;
    return n;
}

std::optional<size_t> Scrollback::find(LineId id) const {
    // The first entry whose key is not below the id.
    size_t low = 0;
    size_t high = entries_.size();
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        if (entries_[mid].key < id) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low < entries_.size() && entries_[low].id == id) {
        return low;
    }
    if (auto o = outOfOrder_.find(id); o != outOfOrder_.end()) {
        return size_t(o->second - firstSequence_);
    }
    return std::nullopt;
}

template <typename F> void Scrollback::forEachFlagged(uint8_t flag, F&& f) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        const uint8_t* p = bytes(entries_[i]);
        if ((p[0] & flag) != 0) {
            Header h = readHeader(p);
            f(h.tail, p, h.stored);
        }
    }
}

void Scrollback::markClusters(std::vector<bool>& used) const {
    forEachFlagged(kHasClusters, [&](const Cell&, const uint8_t* runs, int stored) {
        walkRuns(
            runs, stored, [](const Cell&, int) {},
            [&](const Cell& c) {
                if (c.isCluster() && (c.code & ~Cell::kClusterBit) < used.size()) {
                    used[c.code & ~Cell::kClusterBit] = true;
                }
            });
    });
}

void Scrollback::markLinks(std::vector<bool>& used) const {
    auto mark = [&](uint16_t link) {
        if (link < used.size()) {
            used[link] = true;
        }
    };
    forEachFlagged(kHasLinks, [&](const Cell& tail, const uint8_t* runs, int stored) {
        mark(tail.link);
        walkRuns(
            runs, stored, [&](const Cell& c, int) { mark(c.link); }, [](const Cell&) {});
    });
}

size_t Scrollback::memoryUsage() const {
    size_t total =
        entries_.capacity() * sizeof(Entry) + outOfOrder_.size() * 4 * sizeof(uint64_t) + scratch_.capacity();
    for (const Chunk& c : chunks_) {
        total += c.capacity;
    }
    total += spare_.bytes ? spare_.capacity : 0;
    return total;
}

} // namespace welmo::term
