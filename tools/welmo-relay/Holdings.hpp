#pragma once
// What the relay holds in memory for its clients, counted per source (an IPv4 address or an IPv6
// /64) and in all: messages queued toward a socket (counted to the socket's source), messages a
// device sent before its stream opened and the storage a socket reads into (counted to the sender's).
// A source at its bound, or any source holding more than a small share while the whole is at its
// bound, reads nothing more until what it holds has fallen to half; the others go on.

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace welmo::relay {

class Holdings {
  public:
    // `post` runs a wake-up later on the relay's thread, never inside the call that freed the bytes.
    Holdings(size_t perSource, size_t total, std::function<void(std::function<void()>)> post);

    void add(const std::string& source, size_t bytes);
    void remove(const std::string& source, size_t bytes);
    // Whether a socket of `source` should stop reading.
    bool over(const std::string& source) const;
    // `wake` runs once the source may read again.
    void wait(const std::string& source, std::function<void()> wake);

    size_t of(const std::string& source) const;
    size_t total() const { return total_; }
    size_t mostInAll() const { return mostInAll_; }
    size_t mostOfOne() const { return mostOfOne_; }
    // True once after the whole rose above `mark` and fell below half of it again: the time to give
    // freed memory back to the system.
    bool burstEnded(size_t mark);

    // Upgraded sockets of each source.
    void opened(const std::string& source) { ++entries_[source].sockets; }
    void closed(const std::string& source);
    size_t sockets(const std::string& source) const;

  private:
    struct Entry {
        size_t bytes = 0;
        size_t sockets = 0;
        std::vector<std::function<void()>> waiting;
    };
    // Below this a source is never held back for the whole's sake.
    static constexpr size_t smallShare = 1'048'576;
    void wakeIf(const std::string& source);

    size_t perSource_;
    size_t totalLimit_;
    std::function<void(std::function<void()>)> post_;
    std::unordered_map<std::string, Entry> entries_;
    size_t total_ = 0;
    size_t mostInAll_ = 0;
    size_t mostOfOne_ = 0;
    size_t mostSinceTrim_ = 0;
    bool totalWaiting_ = false;
};

} // namespace welmo::relay
