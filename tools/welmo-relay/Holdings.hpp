#pragma once
// What the relay holds in memory for its clients, counted per source (an IPv4 address or an IPv6
// /64), per IPv6 /48 and in all: messages queued toward a socket (counted to the socket's source),
// messages a device sent before its stream opened and the storage a socket reads into (counted to
// the sender's). A source at its bound, or in a /48 at its bound, reads nothing more until what it
// holds has fallen to half. From half the whole's bound on, the largest holders (those above a third
// of an even share of the whole, counted per /48 for IPv6) are held back; the others go on in small
// reads, but only up to the holders' mark: the last eighth of the whole is kept for sockets whose
// pairs hold nothing, one small read at a time, so that however many sources fill the relay
// together, a pair that holds nothing still passes its messages; should that last part be taken
// too (by the start of messages that cannot go on), such a pair has a stuck socket ended
// (`makeRoom`): of a source holding more than its own, the one whose pair has made no progress for
// longest. A read takes from `room` before it is made, so no bound is passed by what many sockets
// read at once. Large reads also share a budget per turn of the relay's loop: past it a socket
// reads in the next turn, so that a turn never copies in more than the budget however many sockets
// are ready, and a small message waiting on another socket goes on within a turn. Each upgraded
// socket's own keeping counts too, and the sockets in all by a quarter of the whole: once they fill
// it, a source's new socket gets in only by ending one of the source holding most. What the sockets
// may keep is set aside: the rest of the whole is what reads may fill, so sockets opened late never
// take the whole past its bound.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace welmo::relay {

class Holdings {
  public:
    // `post` runs a wake-up later on the relay's thread, never inside the call that freed the bytes.
    Holdings(size_t perSource, size_t perWide, size_t total, std::function<void(std::function<void()>)> post,
             size_t perTurn = 2 * 1'048'576);

    void add(const std::string& source, size_t bytes);
    void remove(const std::string& source, size_t bytes);
    // Whether a socket of `source` should stop reading. `idle`: the socket's pair holds nothing
    // (nothing queued toward either side, no message of its own under way, nothing sent before its
    // stream opened); such a socket reads in the last part of the whole too, whatever its source holds.
    bool over(const std::string& source, bool idle = false) const;
    // What a socket of `source` may still take in: what is left under the source's bound, its /48's
    // and the whole's, whichever is least. A source with less than `minRoom` left is `over`.
    size_t room(const std::string& source, bool idle = false) const;
    static constexpr size_t minRoom = 8 * 1024;
    // `wake` runs once the source may read again (as an idle socket, with `idle`); unless idle, in a
    // turn (see `nextTurn`).
    void wait(const std::string& source, std::function<void()> wake, bool idle = false);
    // A socket whose pair holds nothing finds the whole full, its own source within its bounds: the
    // part kept for such sockets is held by the storage of others' messages under way that cannot go
    // on (their sources at their bounds). Of the sources (or /48s) holding more than its own, the
    // socket whose pair holds something and has made no progress for longest is ended, so that what
    // it holds comes free: a pair whose bytes move never gives way to one whose bytes stand still,
    // however the holdings are spread over addresses. Failing such a socket, the newest of the source
    // holding most. One at a time, each time such a socket finds no room. False when there is none.
    bool makeRoom(const std::string& source);

    size_t of(const std::string& source) const;
    // What the sources of one IPv6 /48 hold together.
    size_t ofWide(const std::string& wide) const;
    size_t total() const { return total_; }
    size_t mostInAll() const { return mostInAll_; }
    size_t mostOfOne() const { return mostOfOne_; }
    // True once after the whole rose above `mark` and fell below half of it again: the time to give
    // freed memory back to the system.
    bool burstEnded(size_t mark);

    // Takes a read of up to `bytes` from this turn's budget; false when it is spent: then the read
    // waits for `nextTurn`. Reads of `smallRead` or less never wait, unless `always`: what a closing
    // or ended socket reads only to drop it waits its turn whatever its size, since thousands of
    // them ending together would otherwise take every turn in small reads.
    bool takeTurn(size_t bytes, bool always = false);
    static constexpr size_t smallRead = 4096;
    // `wake` runs in the next turn, in the order of asking, as far as that turn's budget goes.
    void nextTurn(std::function<void()> wake);
    // The most that large reads took in one turn.
    size_t mostInOneTurn() const { return mostInOneTurn_; }

    // Upgraded sockets of each source, and of each IPv6 /48. Each is counted to its source at
    // `socketCost`; `opened` gives the number `closed` and `endable` take.
    size_t opened(const std::string& source);
    void closed(const std::string& source, size_t socket);
    // Why a socket is ended for another's sake: its source (or /48) holds the most sockets, or the
    // most bytes; or its pair has made no progress for longest.
    enum class Why { mostSockets, mostHeld, stuckLongest };
    // What ends the socket, should its place be needed for another source's, told why: false when
    // it has ended already. `stuckSince`: when its pair last made progress (a batch holding messages
    // of either side written out to the other), or nothing while its pair holds nothing.
    using Stuck = std::function<std::optional<std::chrono::steady_clock::time_point>()>;
    using End = std::function<bool(Why)>;
    void endable(const std::string& source, size_t socket, End end, Stuck stuckSince = {});
    // Whether a new socket of `source` may open. While the sockets fill a quarter of the whole, it
    // may only if its source (an IPv6 source's /48) holds fewer than the one holding most less one:
    // then the newest socket of that one is ended for it. One source can thus never keep the others out.
    bool admit(const std::string& source);
    // What a socket costs besides the bytes it reads and queues: its object and its stream's, the
    // room its headers are read into.
    static constexpr size_t socketCost = 12 * 1024;
    size_t maxSockets() const { return std::max<size_t>(1, totalLimit_ / 4 / socketCost); }
    size_t sockets(const std::string& source) const;
    size_t socketsOfWide(const std::string& wide) const;

  private:
    struct Waiting {
        std::function<void()> wake;
        bool idle = false;
    };
    struct Endable {
        End end;
        Stuck stuckSince;
    };
    struct Entry {
        size_t bytes = 0;
        size_t sockets = 0;
        std::vector<Waiting> waiting;
        // Sockets that may be ended, oldest first.
        std::map<size_t, Endable> ends;
    };
    struct Wide {
        size_t bytes = 0;
        size_t sockets = 0;
    };
    // Below this (or below 1/256 of the whole) a source is never held back for the whole's sake.
    static constexpr size_t smallShare = 1'048'576;
    // What the whole's bound holds back: the source, or its /48, above a third of an even share.
    bool large(const std::string& source, size_t bytes) const;
    bool largeWhileFull(const std::string& source, size_t bytes) const;
    // Where the largest holders stop: the rest of the whole is kept for the others.
    size_t largeMark() const { return totalLimit_ / 2; }
    // What reads may fill: the whole but what the sockets may keep. Its last eighth of the whole is
    // kept for idle sockets: the others stop at the holders' mark.
    size_t readLimit() const { return totalLimit_ - maxSockets() * socketCost; }
    size_t holdersMark() const { return readLimit() - std::min(readLimit(), totalLimit_ / 8); }
    size_t filled() const { return total_ > keeping_ ? total_ - keeping_ : 0; }
    bool wholeRoom() const { return filled() + minRoom <= readLimit(); }
    bool mayRead(const std::string& source, const Entry& e, bool idle) const;
    // Ends the newest socket of the holder (source or /48) holding most by `measure`, when it holds
    // more than the holder of `source` and one more; false when none is ended.
    bool endNewestOfMost(const std::string& source, const std::function<size_t(const Entry&)>& measure,
                         Why why);
    // What each holder (source or /48) holds by `measure`, of those with a socket to end and of
    // `own`'s.
    std::unordered_map<std::string, size_t> heldBy(const std::string& own,
                                                   const std::function<size_t(const Entry&)>& measure) const;
    void wakeIf(const std::string& source);
    void wakeAllWaiting(const std::string& wide = {});
    void forgetWide(const std::string& wide);
    void armTurn();
    void newTurn();

    size_t perSource_;
    size_t perWide_;
    size_t totalLimit_;
    std::function<void(std::function<void()>)> post_;
    std::unordered_map<std::string, Entry> entries_;
    std::unordered_map<std::string, Wide> wides_;
    // Sources (IPv4) and /48s (IPv6) holding bytes now: what an even share is measured by.
    size_t holders_ = 0;
    size_t total_ = 0;
    size_t mostInAll_ = 0;
    size_t mostOfOne_ = 0;
    size_t mostSinceTrim_ = 0;
    // Sockets wait for the whole: the largest holders for it to fall below `largeMark`, the others
    // below the holders' mark, idle ones for room in it.
    bool largeWaiting_ = false;
    bool holdersWaiting_ = false;
    bool roomWaiting_ = false;
    size_t sockets_ = 0;
    // What the sockets keep of `total_`.
    size_t keeping_ = 0;
    size_t lastSocket_ = 0;
    size_t perTurn_;
    size_t turnUsed_ = 0;
    size_t mostInOneTurn_ = 0;
    // A turn ends when the handler posted at its first large read runs: every socket ready by then
    // has had its go.
    bool turnArmed_ = false;
    std::deque<std::function<void()>> turnWaiting_;
    // What the first ask of the socket woken from `turnWaiting_` got.
    enum class Took { nothing, turn, refused };
    Took wakeTook_ = Took::nothing;
    // Lets a posted turn's end find that the holdings are gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace welmo::relay
