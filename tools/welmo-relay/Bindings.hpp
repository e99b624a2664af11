#pragma once
// Which token owns which Mac id, and when that Mac last listened. The first listen on an id binds
// it; the file keeps the bindings across restarts, so that whoever comes first after a restart
// cannot take a Mac's id. Only a digest of each token is held or written.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace welmo::relay {

class Bindings {
  public:
    using Time = std::chrono::system_clock::time_point;
    using Digest = std::array<uint8_t, 32>;
    struct Entry {
        Digest digest;
        Time seen;
        Time bound;
        bool used = true;
        std::string source;
    };
    // Ids changed since the last `takeChanges`: each with its entry now, or nothing when it went.
    using Changes = std::vector<std::pair<std::string, std::optional<Entry>>>;

    // In memory only when `file` is empty. Reads the file when it exists, then the changes appended
    // to its journal (file + ".journal") since it was written; throws std::runtime_error with the
    // reason when either cannot be read or is not ours, so that a damaged file is neither
    // overwritten nor taken for an empty one. A last journal line cut short by a crash is left out.
    explicit Bindings(std::string file);
    static std::string journalOf(const std::string& file) { return file + ".journal"; }

    enum class Match { unknown, fits, differs };
    Match check(const std::string& macID, const std::string& token) const;
    // `source` is the binder's (an IPv4 address or an IPv6 /64); empty when unknown.
    void bind(const std::string& macID, const std::string& token, Time now, const std::string& source = {});
    // The binder's source; empty for ids bound before sources were kept.
    std::string sourceOf(const std::string& macID) const;
    // Ids held by one source, and by one IPv6 /48.
    size_t heldBy(const std::string& source) const;
    size_t heldByWide(const std::string& wide) const;
    // The Mac listened (or stopped listening) at `now`.
    void seen(const std::string& macID, Time now);
    // The id proved to be a Mac's: it carried a device's connection, or its Mac listened again a
    // while after binding it. Until then it is kept only briefly and gives way under pressure.
    void used(const std::string& macID);
    std::optional<Time> boundAt(const std::string& macID) const;
    // Drops the binding of `macID`, if any.
    void forget(const std::string& macID);
    // Drops every binding never used and last seen before `oldest` for which `keep` says no.
    template <class Keep> size_t forgetUnusedOlderThan(Time oldest, Keep keep) {
        return forgetIf(
            [&](const std::string& id, const Entry& e) { return !e.used && e.seen < oldest && !keep(id); });
    }
    // Full: makes room for a newcomer of `source` by dropping a binding of the source holding the
    // most, so that whoever fills the table loses its own first. A source holding no more than its
    // fair share (the table split evenly among the sources in it) gives nothing to another. Of the
    // chosen source, an unused binding goes before a used one, the one seen longest ago first;
    // `keep` protects ids listened on now. False when nothing may go.
    template <class Keep> bool giveWay(const std::string& source, Keep keep) {
        size_t sources = held_.size() + (held_.count(source) ? 0 : 1);
        size_t fair = std::max<size_t>(1, capacity_ / std::max<size_t>(1, sources));
        auto best = entries_.end();
        size_t bestHeld = 0;
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            const auto& from = it->second.source;
            if (from.empty()) {
                continue;
            }
            size_t held = heldBy(from);
            if ((from != source && held < fair) || held < bestHeld) {
                continue;
            }
            bool better = best == entries_.end() || held > bestHeld ||
                          (it->second.used != best->second.used ? !it->second.used
                                                                : it->second.seen < best->second.seen);
            if (better && !keep(it->first)) {
                best = it;
                bestHeld = held;
            }
        }
        if (best == entries_.end()) {
            return false;
        }
        changed(best->first);
        erase(best);
        return true;
    }
    // Drops every binding last seen before `oldest` for which `keep` says no; how many went.
    template <class Keep> size_t forgetOlderThan(Time oldest, Keep keep) {
        return forgetIf([&](const std::string& id, const Entry& e) { return e.seen < oldest && !keep(id); });
    }
    // How many bindings the table holds when full; what a fair share is measured against.
    void setCapacity(size_t capacity) { capacity_ = capacity; }
    size_t size() const { return entries_.size(); }

    // What changed since the last call, in as many steps as ids changed, whatever the table's size:
    // what the relay's loop hands to the thread that keeps the file.
    Changes takeChanges();
    // Takes changes handed over from another table (the one the loop changes).
    void apply(const Changes& changes);
    // One journal line (with its line feed) for a change.
    static std::string journalLine(const std::string& macID, const std::optional<Entry>& entry);

    // What the whole file is to hold, when there is a file and something changed since the last
    // snapshot (or `always`); `write` puts it there.
    std::optional<std::string> snapshot(bool always = false);
    // Writes the file whole and atomically, readable by its owner only; the reason when it could not.
    static std::optional<std::string> write(const std::string& file, const std::string& text);

    const std::string& file() const { return file_; }
    // The whole lines of the journal as it was read, and the bytes they fill: what follows them is a
    // line cut short.
    size_t journalLines() const { return journalLines_; }
    size_t journalBytes() const { return journalBytes_; }

  private:
    using Entries = std::map<std::string, Entry>;
    template <class Gone> size_t forgetIf(Gone gone) {
        size_t count = 0;
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (gone(it->first, it->second)) {
                changed(it->first);
                it = erase(it);
                ++count;
            } else {
                ++it;
            }
        }
        return count;
    }
    void count(const Entry& e, bool add);
    Entries::iterator erase(Entries::iterator it);
    void put(const std::string& macID, Entry e);
    void changed(const std::string& macID) {
        changed_.insert(macID);
        dirty_ = true;
    }
    void readWhole(const std::string& text);
    void readJournal(const std::string& text);
    std::string file_;
    Entries entries_;
    std::unordered_map<std::string, size_t> held_;
    std::unordered_map<std::string, size_t> heldWide_;
    size_t capacity_ = 100'000;
    bool dirty_ = false;
    std::unordered_set<std::string> changed_;
    size_t journalLines_ = 0;
    size_t journalBytes_ = 0;
};

} // namespace welmo::relay
