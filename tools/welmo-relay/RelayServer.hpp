#pragma once
// The relay: joins a device's connect socket with the stream socket the Mac opens for it and passes
// whole binary messages both ways, unchanged; takes sealed pushes for the Mac's phones. It never
// decrypts. One process holds every Mac's token, bound by the Mac's first listen and kept in a file
// across restarts.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace welmo::relay {

// Where the relay's notes go (one line each, without the line feed); standard error by default.
using Log = std::function<void(const std::string&)>;

// Where a taken push goes: its HTTP answer to the Mac (200 taken, 410 the phone's token is gone,
// anything else not sent). Called on a worker thread; may block.
using PushSink = std::function<int(const std::string& macID, const std::string& body)>;

// One JSON line per push, appended to the file; a file that would grow past `maxBytes` is moved
// aside to path + ".1" (replacing the one there) and begun anew.
PushSink pushLog(std::string path, size_t maxBytes = 64 * 1'048'576);
// POSTs the push on to an HTTP(S) address and answers its status (502 when it cannot be reached).
// Over https the address's certificate must lead to the system's authorities, or to those of
// `caFile` when given. A push that is not taken is logged with the reason.
PushSink pushForward(std::string url, std::optional<std::string> caFile = std::nullopt, Log log = nullptr);

struct RelayOptions {
    std::string address = "127.0.0.1";
    uint16_t port = 0;
    std::optional<std::string> tlsCert;
    std::optional<std::string> tlsKey;
    PushSink sink;
    Log log;
    // Where token bindings are kept across restarts (the changes since it was written whole beside
    // it, in stateFile + ".journal"); in memory only when empty.
    std::string stateFile;
    // Runs on the thread that writes the bindings, before each write: tests hold it to stand for a
    // slow disk.
    std::function<void()> beforeSaving;

    // Connect sockets of one Mac, waiting or joined; of those, from one source (an IPv4 address or
    // an IPv6 /64).
    size_t maxPerMac = 256;
    size_t maxPerMacFromOneSource = 32;
    // Sockets that have not yet sent their whole request, from one source and in all. A newcomer
    // takes the place of the oldest of its own source, or, when all are taken, of the source
    // holding most.
    size_t maxPendingPerSource = 16;
    size_t maxPending = 1024;
    // For the TLS handshake and the request head to arrive.
    std::chrono::milliseconds requestTime{5'000};
    // For the rest of a request and the upgrade to arrive, and for a Mac to open an announced stream.
    std::chrono::milliseconds openingTime{10'000};
    // For a closing socket to send what it still holds and finish its close.
    std::chrono::milliseconds closingTime{5'000};
    // What a waiting connect side may send before its stream joins.
    size_t maxBuffered = 4 * 1'048'576;
    // What is queued toward one side of a pair before the relay stops reading the other side; it
    // reads again once half of it has gone out. One message more may come on top.
    size_t maxQueued = 2 * 1'048'576;
    // What the relay holds for the sockets of one source (an IPv4 address or an IPv6 /64), of one
    // IPv6 /48 and for all: messages queued toward them, messages sent before a stream opened,
    // storage being read into, each counted before the read that fills it. A source at its bound, or
    // in a /48 at its bound, reads nothing more, nor do others send to it, until it holds half; from
    // half the whole's bound, so do the largest holders (above a third of an even share of the whole
    // and above 1 MiB), and only they: the others go on, up to the holders' mark an eighth below what
    // reads may fill (the whole but the sockets' quarter); the rest is for pairs that hold nothing.
    size_t maxHeldPerSource = 16 * 1'048'576;
    size_t maxHeldPerWide = 64 * 1'048'576;
    // Each upgraded socket counts too, and the sockets in all fill at most a quarter of `maxHeld`.
    size_t maxHeld = 256 * 1'048'576;
    // What large reads of all sockets together take in during one turn of the relay's loop; past it
    // the others read in the next turn, so that no turn keeps a small message waiting for long.
    size_t maxReadPerTurn = 512 * 1024;
    // Upgraded sockets of one source, and of one IPv6 /48, across every Mac id.
    size_t maxSocketsPerSource = 512;
    size_t maxSocketsPerWide = 2048;
    // Pushes taken but not yet answered by the sink.
    size_t maxPendingPushes = 64;
    // The largest push body taken (a sealed notification is far smaller); larger ones get 413.
    size_t maxPushBytes = 16 * 1024;
    // Pushes one Mac id, and one source, may send at once, and how soon one more; past it, 429.
    size_t pushBurstPerMac = 20;
    std::chrono::milliseconds pushEveryPerMac{3'000};
    size_t pushBurstPerSource = 60;
    std::chrono::milliseconds pushEveryPerSource{1'000};

    // Ids bound in all; new ids one source may bind at once, and how soon it may bind one more.
    size_t maxBindings = 100'000;
    size_t bindingBurst = 10;
    std::chrono::milliseconds bindingEvery{60'000};
    // New ids one IPv6 /48 may bind at once (then one more every `bindingEvery`), across its /64s.
    size_t bindingBurstPerWide = 40;
    // Ids one source, and one IPv6 /48, may hold bound at once.
    size_t maxBindingsPerSource = 64;
    size_t maxBindingsPerWide = 256;
    // A binding whose Mac has not listened for this long is forgotten.
    std::chrono::milliseconds forgetAfter{std::chrono::hours(24 * 90)};
    // A binding never used (no device of another source reached the Mac through it, and its Mac
    // never listened again `confirmAfter` or more after binding it) is forgotten once nobody has
    // listened on it for this long. When the table is full, the source holding the most ids, if at
    // or above its fair share, gives one up to a newcomer: its unused ones first.
    std::chrono::milliseconds forgetUnusedAfter{std::chrono::hours(24)};
    std::chrono::milliseconds confirmAfter{std::chrono::hours(1)};
    // How often forgotten bindings are looked for and the bindings saved.
    std::chrono::milliseconds sweepEvery{std::chrono::hours(1)};
    // After a burst, the memory freed goes back to the system once no socket has read anything for
    // this long: giving it back stops the loop for milliseconds (a few per 10 MiB), which a message
    // under way would wait. `trimHeap` gives it back (the C library's trim when unset).
    std::chrono::milliseconds trimWhenQuietFor{1'000};
    // ... or at the latest this long after the burst, since a relay always in use is never quiet.
    std::chrono::milliseconds trimAtLatestAfter{30'000};
    std::function<void()> trimHeap;
    // The wall clock of the bindings' dates; the system's when unset.
    std::function<std::chrono::system_clock::time_point()> clock;
};

// Figures for tests and operators; read them on the relay's io_context thread.
struct RelayStats {
    size_t bindings = 0;
    size_t halfOpen = 0;
    size_t pairs = 0;
    // Bytes queued toward sockets now, and the most ever queued toward one socket (each queued
    // frame or piece with what keeping it costs besides).
    size_t queued = 0;
    size_t mostQueued = 0;
    // Times reading one side was held back for its partner or its source.
    size_t holds = 0;
    // Bytes held for sockets now (what `maxHeld` bounds), the most ever, and the most ever for one
    // source.
    size_t held = 0;
    size_t mostHeld = 0;
    size_t mostHeldByOneSource = 0;
    // The most that large reads took in during one turn of the loop.
    size_t mostReadInOneTurn = 0;
};

class RelayServer {
  public:
    // Binds at once; throws std::runtime_error with the reason when it cannot (and when the
    // bindings file cannot be read).
    RelayServer(boost::asio::io_context& io, RelayOptions options);
    ~RelayServer();
    uint16_t port() const;
    // Stops accepting and saves the bindings, on the io_context's thread.
    void stop();
    RelayStats stats() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace welmo::relay
