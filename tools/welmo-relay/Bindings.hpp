#pragma once
// Which token owns which Mac id, and when that Mac last listened. The first listen on an id binds
// it; the file keeps the bindings across restarts, so that whoever comes first after a restart
// cannot take a Mac's id. Only a digest of each token is held or written.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace welmo::relay {

class Bindings {
  public:
    using Time = std::chrono::system_clock::time_point;
    using Digest = std::array<uint8_t, 32>;

    // In memory only when `file` is empty. Reads the file when it exists; throws
    // std::runtime_error with the reason when it cannot be read or is not a bindings file, so that
    // a damaged file is neither overwritten nor taken for an empty one.
    explicit Bindings(std::string file);

    enum class Match { unknown, fits, differs };
    Match check(const std::string& macID, const std::string& token) const;
    void bind(const std::string& macID, const std::string& token, Time now);
    // The Mac listened (or stopped listening) at `now`.
    void seen(const std::string& macID, Time now);
    // The id proved to be a Mac's: it carried a device's connection, or its Mac listened again a
    // while after binding it. Until then it is kept only briefly and gives way under pressure.
    void used(const std::string& macID);
    bool isUsed(const std::string& macID) const;
    std::optional<Time> boundAt(const std::string& macID) const;
    // Drops every binding never used and last seen before `oldest` for which `keep` says no.
    template <class Keep> size_t forgetUnusedOlderThan(Time oldest, Keep keep) {
        size_t gone = 0;
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (!it->second.used && it->second.seen < oldest && !keep(it->first)) {
                it = entries_.erase(it);
                ++gone;
            } else {
                ++it;
            }
        }
        dirty_ = dirty_ || gone > 0;
        return gone;
    }
    // Drops the unused binding seen longest ago for which `keep` says no; false when there is none.
    template <class Keep> bool giveWay(Keep keep) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (!it->second.used && (oldest == entries_.end() || it->second.seen < oldest->second.seen) &&
                !keep(it->first)) {
                oldest = it;
            }
        }
        if (oldest == entries_.end()) {
            return false;
        }
        entries_.erase(oldest);
        dirty_ = true;
        return true;
    }
    // Drops every binding last seen before `oldest` for which `keep` says no; how many went.
    template <class Keep> size_t forgetOlderThan(Time oldest, Keep keep) {
        size_t gone = 0;
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->second.seen < oldest && !keep(it->first)) {
                it = entries_.erase(it);
                ++gone;
            } else {
                ++it;
            }
        }
        dirty_ = dirty_ || gone > 0;
        return gone;
    }
    size_t size() const { return entries_.size(); }
    bool dirty() const { return dirty_; }

    // What the file is to hold, when something changed since the last snapshot and there is a file;
    // `write` puts it there. A write that failed calls `unsaved`, so that the next snapshot is taken.
    std::optional<std::string> snapshot();
    void unsaved() { dirty_ = true; }
    // Writes the file whole and atomically, readable by its owner only; the reason when it could not.
    static std::optional<std::string> write(const std::string& file, const std::string& text);

    const std::string& file() const { return file_; }

  private:
    struct Entry {
        Digest digest;
        Time seen;
        Time bound;
        bool used = true;
    };
    std::string file_;
    std::map<std::string, Entry> entries_;
    bool dirty_ = false;
};

} // namespace welmo::relay
