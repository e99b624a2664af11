#include "tools/welmo-relay/Holdings.hpp"

#include "tools/welmo-relay/Sources.hpp"

#include <algorithm>
#include <utility>

namespace welmo::relay {

Holdings::Holdings(size_t perSource, size_t perWide, size_t total,
                   std::function<void(std::function<void()>)> post, size_t perTurn)
    : perSource_(perSource), perWide_(perWide), totalLimit_(total), post_(std::move(post)),
      perTurn_(perTurn) {}

void Holdings::add(const std::string& source, size_t bytes) {
    if (bytes == 0) {
        return;
    }
    auto& e = entries_[source];
    std::string wide = wideSourceOf(source);
    if (wide.empty()) {
        holders_ += e.bytes == 0 ? 1 : 0;
    } else {
        auto& w = wides_[wide];
        holders_ += w.bytes == 0 ? 1 : 0;
        w.bytes += bytes;
    }
    e.bytes += bytes;
    total_ += bytes;
    mostOfOne_ = std::max(mostOfOne_, e.bytes);
    mostInAll_ = std::max(mostInAll_, total_);
    mostSinceTrim_ = std::max(mostSinceTrim_, total_);
}

void Holdings::remove(const std::string& source, size_t bytes) {
    if (bytes == 0) {
        return;
    }
    auto it = entries_.find(source);
    if (it == entries_.end()) {
        return;
    }
    bytes = std::min(bytes, it->second.bytes);
    it->second.bytes -= bytes;
    total_ -= bytes;
    std::string wide = wideSourceOf(source);
    bool wideRoom = false;
    if (wide.empty()) {
        holders_ -= it->second.bytes == 0 && bytes > 0 ? 1 : 0;
    } else if (auto w = wides_.find(wide); w != wides_.end()) {
        bool wasOver = w->second.bytes > perWide_ / 2;
        w->second.bytes -= std::min(bytes, w->second.bytes);
        holders_ -= w->second.bytes == 0 && bytes > 0 ? 1 : 0;
        wideRoom = wasOver && w->second.bytes <= perWide_ / 2;
        forgetWide(wide);
    }
    bool wakeAll = false;
    // Well below the mark, not just below it: each wake-up of every large holder then lets a
    // good amount through rather than a piece each.
    if (largeWaiting_ && total_ + std::max(minRoom, totalLimit_ / 64) <= largeMark()) {
        // The whole has room again: every source held back for it may read.
        largeWaiting_ = false;
        wakeAll = true;
    }
    if (holdersWaiting_ && filled() + std::max(minRoom, totalLimit_ / 64) <= holdersMark()) {
        holdersWaiting_ = false;
        wakeAll = true;
    }
    if (roomWaiting_ && wholeRoom()) {
        roomWaiting_ = false;
        wakeAll = true;
    }
    if (wakeAll) {
        wakeAllWaiting();
    } else if (wideRoom) {
        wakeAllWaiting(wide);
    }
    wakeIf(source);
}

void Holdings::wakeAllWaiting(const std::string& wide) {
    std::vector<std::string> sources;
    for (const auto& [s, e] : entries_) {
        if (!e.waiting.empty() && (wide.empty() || wideSourceOf(s) == wide)) {
            sources.push_back(s);
        }
    }
    for (const auto& s : sources) {
        wakeIf(s);
    }
}

void Holdings::forgetWide(const std::string& wide) {
    if (auto w = wides_.find(wide); w != wides_.end() && w->second.bytes == 0 && w->second.sockets == 0) {
        wides_.erase(w);
    }
}

bool Holdings::large(const std::string& source, size_t bytes) const {
    if (bytes < std::min(smallShare, totalLimit_ / 256)) {
        return false;
    }
    std::string wide = wideSourceOf(source);
    size_t counted = wide.empty() ? bytes : ofWide(wide);
    // Above a third of an even share: when many hold alike, each of them is large, and those that
    // are not hold a third of the whole at most together.
    return counted > totalLimit_ / (3 * std::max<size_t>(1, holders_));
}

bool Holdings::largeWhileFull(const std::string& source, size_t bytes) const {
    return total_ >= largeMark() && large(source, bytes);
}

bool Holdings::mayRead(const std::string& source, const Entry& e, bool idle) const {
    std::string wide = wideSourceOf(source);
    return e.bytes <= perSource_ / 2 && (wide.empty() || ofWide(wide) <= perWide_ / 2) &&
           (idle || !largeWhileFull(source, e.bytes)) && room(source, idle) >= minRoom;
}

void Holdings::wakeIf(const std::string& source) {
    auto it = entries_.find(source);
    if (it == entries_.end()) {
        return;
    }
    auto& e = it->second;
    if (!e.waiting.empty()) {
        bool busy = mayRead(source, e, false);
        bool idle = busy || mayRead(source, e, true);
        auto stays = std::remove_if(e.waiting.begin(), e.waiting.end(), [&](Waiting& w) {
            if (!(w.idle ? idle : busy)) {
                return false;
            }
            if (w.idle) {
                // A pair that holds nothing goes on at once, not behind the reads waiting their turn.
                post_(std::move(w.wake));
                return true;
            }
            // The others each in a turn, a small read's worth from its budget: thousands of sockets
            // let go together would otherwise all look again in one turn.
            nextTurn([this, wake = std::move(w.wake)] {
                turnUsed_ += smallRead;
                wake();
            });
            return true;
        });
        e.waiting.erase(stays, e.waiting.end());
    }
    if (e.bytes == 0 && e.waiting.empty() && e.sockets == 0) {
        entries_.erase(it);
    }
}

bool Holdings::over(const std::string& source, bool idle) const {
    size_t held = of(source);
    std::string wide = wideSourceOf(source);
    return held >= perSource_ || (!wide.empty() && ofWide(wide) >= perWide_) ||
           (!idle && largeWhileFull(source, held)) || room(source, idle) < minRoom;
}

size_t Holdings::room(const std::string& source, bool idle) const {
    auto left = [](size_t limit, size_t held) { return limit > held ? limit - held : 0; };
    size_t held = of(source);
    // The largest holders read up to the mark; the others past it too, a little at a time, so that
    // what is left above it serves many, but not into the part kept for idle sockets: however many
    // sources hold, together they never fill the whole. An idle socket reads a little there.
    size_t whole = left(largeMark(), total_);
    if (!large(source, held)) {
        whole = std::max(whole, std::min(4 * minRoom, left(holdersMark(), filled())));
    }
    if (idle) {
        whole = std::max(whole, 2 * minRoom);
    }
    size_t r = std::min({left(perSource_, held), left(readLimit(), filled()), whole});
    if (std::string wide = wideSourceOf(source); !wide.empty()) {
        r = std::min(r, left(perWide_, ofWide(wide)));
    }
    return r;
}

void Holdings::wait(const std::string& source, std::function<void()> wake, bool idle) {
    auto& e = entries_[source];
    if (total_ + minRoom > largeMark()) {
        largeWaiting_ = true;
    }
    if (filled() + minRoom > holdersMark()) {
        holdersWaiting_ = true;
    }
    if (!wholeRoom()) {
        roomWaiting_ = true;
    }
    e.waiting.push_back({std::move(wake), idle});
    // Nothing may be left to free: look once more at once.
    wakeIf(source);
}

size_t Holdings::of(const std::string& source) const {
    auto it = entries_.find(source);
    return it == entries_.end() ? 0 : it->second.bytes;
}

size_t Holdings::ofWide(const std::string& wide) const {
    auto it = wides_.find(wide);
    return it == wides_.end() ? 0 : it->second.bytes;
}

bool Holdings::burstEnded(size_t mark) {
    if (mostSinceTrim_ <= mark || total_ > mark / 2) {
        return false;
    }
    mostSinceTrim_ = total_;
    return true;
}

bool Holdings::takeTurn(size_t bytes, bool always) {
    if (bytes <= smallRead && !always) {
        wakeTook_ = wakeTook_ == Took::nothing ? Took::turn : wakeTook_;
        return true;
    }
    armTurn();
    // The first read of a turn always goes, so that a budget below one read still moves.
    if (turnUsed_ > 0 && turnUsed_ + bytes > perTurn_) {
        // Spent: those still waiting stay in line for the next turn, rather than each being looked
        // at and sent back in this one.
        turnUsed_ = std::max(turnUsed_, perTurn_);
        wakeTook_ = wakeTook_ == Took::nothing ? Took::refused : wakeTook_;
        return false;
    }
    wakeTook_ = wakeTook_ == Took::nothing ? Took::turn : wakeTook_;
    turnUsed_ += bytes;
    mostInOneTurn_ = std::max(mostInOneTurn_, turnUsed_);
    return true;
}

void Holdings::nextTurn(std::function<void()> wake) {
    turnWaiting_.push_back(std::move(wake));
    armTurn();
}

void Holdings::armTurn() {
    if (turnArmed_) {
        return;
    }
    turnArmed_ = true;
    post_([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) {
            newTurn();
        }
    });
}

void Holdings::newTurn() {
    turnArmed_ = false;
    turnUsed_ = 0;
    // Those waiting since before this turn, oldest first, while its budget lasts. The one that finds
    // it spent keeps its place at the head of the line.
    for (size_t n = turnWaiting_.size(); n > 0 && !turnWaiting_.empty() && turnUsed_ < perTurn_; --n) {
        auto wake = std::move(turnWaiting_.front());
        turnWaiting_.pop_front();
        size_t before = turnWaiting_.size();
        wakeTook_ = Took::nothing;
        wake();
        // Only the one sent back asks again at once: another asking in its wake (a partner it
        // ended) is a newcomer, behind the others.
        if (wakeTook_ == Took::refused && turnWaiting_.size() > before) {
            auto sentBack = turnWaiting_.begin() + static_cast<std::ptrdiff_t>(before);
            std::rotate(turnWaiting_.begin(), sentBack, sentBack + 1);
        }
    }
    if (!turnWaiting_.empty()) {
        armTurn();
    }
}

size_t Holdings::opened(const std::string& source) {
    ++entries_[source].sockets;
    if (auto wide = wideSourceOf(source); !wide.empty()) {
        ++wides_[wide].sockets;
    }
    ++sockets_;
    keeping_ += socketCost;
    add(source, socketCost);
    return ++lastSocket_;
}

void Holdings::closed(const std::string& source, size_t socket) {
    auto it = entries_.find(source);
    if (it == entries_.end()) {
        return;
    }
    it->second.ends.erase(socket);
    if (it->second.sockets > 0) {
        --it->second.sockets;
        --sockets_;
        keeping_ -= socketCost;
        if (auto wide = wideSourceOf(source); !wide.empty()) {
            if (auto w = wides_.find(wide); w != wides_.end() && w->second.sockets > 0) {
                --w->second.sockets;
            }
        }
    }
    // Forgets the source and its /48 once nothing is left of them.
    remove(source, socketCost);
    if (auto wide = wideSourceOf(source); !wide.empty()) {
        forgetWide(wide);
    }
    wakeIf(source);
}

void Holdings::endable(const std::string& source, size_t socket, End end, Stuck stuckSince) {
    if (auto it = entries_.find(source); it != entries_.end()) {
        it->second.ends[socket] = {std::move(end), std::move(stuckSince)};
    }
}

bool Holdings::admit(const std::string& source) {
    if (sockets_ < maxSockets()) {
        return true;
    }
    return endNewestOfMost(
        source, [](const Entry& e) { return e.ends.size(); }, Why::mostSockets);
}

namespace {

// Counted per IPv6 /48, as its other bounds are: its many /64s would otherwise each hold one and
// keep everyone out.
std::string holderOf(const std::string& source) {
    auto wide = wideSourceOf(source);
    return wide.empty() ? source : wide;
}

} // namespace

std::unordered_map<std::string, size_t>
Holdings::heldBy(const std::string& own, const std::function<size_t(const Entry&)>& measure) const {
    std::unordered_map<std::string, size_t> held;
    for (const auto& [s, e] : entries_) {
        if (!e.ends.empty() || holderOf(s) == own) {
            held[holderOf(s)] += measure(e);
        }
    }
    return held;
}

bool Holdings::makeRoom(const std::string& source) {
    // Only for a source that itself holds next to nothing beyond its sockets' keeping and the small
    // room each reads into: the sockets of a flood, idle for a moment between messages, would
    // otherwise end each other.
    size_t keptBySockets = sockets(source) * (socketCost + smallRead);
    if (filled() + minRoom <= readLimit() || of(source) > keptBySockets + 2 * minRoom) {
        return false;
    }
    // What a source holds beyond its sockets' own keeping.
    auto measure = [](const Entry& e) {
        return e.ends.empty() ? 0 : e.bytes - std::min(e.bytes, e.sockets * socketCost);
    };
    const std::string own = holderOf(source);
    for (;;) {
        auto held = heldBy(own, measure);
        auto ownIt = held.find(own);
        size_t ownCount = ownIt == held.end() ? 0 : ownIt->second;
        // The socket stuck longest; of those stuck alike, one of the holder holding most, its newest.
        // Holding most alone says nothing: a flood spread thin over many addresses leaves each
        // holding less than one pair moving a large message.
        Entry* found = nullptr;
        size_t foundSocket = 0;
        size_t foundHeld = 0;
        std::chrono::steady_clock::time_point foundSince;
        for (auto& [s, e] : entries_) {
            if (e.ends.empty()) {
                continue;
            }
            auto h = held.find(holderOf(s));
            if (h == held.end() || h->second <= ownCount + 1) {
                continue;
            }
            for (auto& [n, endable] : e.ends) {
                auto since = endable.stuckSince ? endable.stuckSince() : std::nullopt;
                if (!since) {
                    continue;
                }
                if (!found || *since < foundSince ||
                    (*since == foundSince &&
                     (h->second > foundHeld || (h->second == foundHeld && n > foundSocket)))) {
                    found = &e;
                    foundSocket = n;
                    foundHeld = h->second;
                    foundSince = *since;
                }
            }
        }
        if (!found) {
            return endNewestOfMost(source, measure, Why::mostHeld);
        }
        auto it = found->ends.find(foundSocket);
        auto end = std::move(it->second.end);
        found->ends.erase(it);
        if (end(Why::stuckLongest)) {
            return true;
        }
    }
}

bool Holdings::endNewestOfMost(const std::string& source, const std::function<size_t(const Entry&)>& measure,
                               Why why) {
    const std::string own = holderOf(source);
    for (;;) {
        auto held = heldBy(own, measure);
        auto ownIt = held.find(own);
        size_t ownCount = ownIt == held.end() ? 0 : ownIt->second;
        auto most = held.end();
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (most == held.end() || it->second > most->second) {
                most = it;
            }
        }
        if (most == held.end() || most->second <= ownCount + 1) {
            return false;
        }
        // The newest: what the holder has had longest (a Mac listening, a pair under way) stays.
        Entry* newest = nullptr;
        for (auto& [s, e] : entries_) {
            if (!e.ends.empty() && holderOf(s) == most->first &&
                (!newest || e.ends.rbegin()->first > newest->ends.rbegin()->first)) {
                newest = &e;
            }
        }
        auto last = std::prev(newest->ends.end());
        auto end = std::move(last->second.end);
        newest->ends.erase(last);
        if (end(why)) {
            return true;
        }
    }
}

size_t Holdings::sockets(const std::string& source) const {
    auto it = entries_.find(source);
    return it == entries_.end() ? 0 : it->second.sockets;
}

size_t Holdings::socketsOfWide(const std::string& wide) const {
    auto it = wides_.find(wide);
    return it == wides_.end() ? 0 : it->second.sockets;
}

} // namespace welmo::relay
