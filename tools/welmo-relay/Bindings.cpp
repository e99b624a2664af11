/*
 * Loads the table from the file, by a fast scan when the file is in the relay's own form or else
 * by a full JSON parse. It then replays the journal over it, each line replacing or removing one
 * id. Every entry goes in through put and out through erase, which keep the per-source counts in
 * held_ and heldWide_ in step. Calls that change the table record the id in changed_ and set
 * dirty_. takeChanges hands those ids, with their entries as they stand, to another table that
 * takes them in with apply; journalLine turns one change into a journal line, snapshot turns the
 * whole table into the file's text, and write stores that text.
 */
#include "tools/welmo-relay/Bindings.hpp"

#include "RemoteCore/WelmoRelayURL.hpp"
#include "core/common/Base64.hpp"
#include "core/common/Date.hpp"
#include "core/common/Json.hpp"
#include "core/common/JsonScan.hpp"
#include "platform/Files.hpp"
#include "tools/welmo-relay/Sources.hpp"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <stdexcept>

namespace welmo::relay {

namespace {

// Far more than the relay ever binds; a file beyond it is not ours.
constexpr size_t maxFileSize = 256 * 1'048'576;

// The token itself is never kept; check compares this 32-byte SHA-256 against the stored digest.
Bindings::Digest digestOf(const std::string& token) {
    Bindings::Digest d;
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), d.data());
    return d;
}

// An entry's fields as the file and the journal hold them.
struct Fields {
    // Views into the text being read, valid only while it lives; entryFrom copies everything it
    // keeps.
    std::string_view token, seen;
    std::optional<std::string_view> bound, source;
    std::optional<bool> used;
};

// The entry they make; nothing when they make none.
std::optional<Bindings::Entry> entryFrom(const Fields& f) {
    // The token field holds the digest in base64url and must decode to exactly 32 bytes; a seen
    // time that does not parse makes no entry either.
    auto digest = base64URLDecoded(f.token);
    auto seen = parseISO8601(f.seen);
    if (!digest || digest->size() != 32 || !seen) {
        return std::nullopt;
    }
    Bindings::Entry e;
    std::copy(digest->begin(), digest->end(), e.digest.begin());
    e.seen = *seen;
    // Files from before these were kept hold proven ids only.
    e.bound = *seen;
    // A bound time that is missing or does not parse leaves the seen time in its place.
    if (auto bound = f.bound ? parseISO8601(*f.bound) : std::nullopt) {
        e.bound = *bound;
    }
    // A missing used flag reads as true, and the source below is cut to its first 64 characters.
    e.used = f.used.value_or(true);
    // Files from before sources were kept have none: such ids are never given to another.
    e.source = std::string(f.source.value_or("").substr(0, 64));
    return e;
}

// An entry as the file and the journal hold it; nothing when it is not one.
std::optional<Bindings::Entry> entryOf(const nlohmann::json& entry) {
    // token and seen must be strings; a bound, used or source of another type is ignored, as if it
    // were absent.
    if (!entry.is_object() || !entry.contains("token") || !entry["token"].is_string() ||
        !entry.contains("seen") || !entry["seen"].is_string()) {
        return std::nullopt;
    }
    Fields f{entry["token"].get_ref<const std::string&>(), entry["seen"].get_ref<const std::string&>()};
    if (entry.contains("bound") && entry["bound"].is_string()) {
        f.bound = entry["bound"].get_ref<const std::string&>();
    }
    if (entry.contains("used") && entry["used"].is_boolean()) {
        f.used = entry["used"].get<bool>();
    }
    if (entry.contains("source") && entry["source"].is_string()) {
        f.source = entry["source"].get_ref<const std::string&>();
    }
    return entryFrom(f);
}

// The file as the relay writes it, read without building its tree: a table of 100,000 ids costs a
// fraction of the time and memory. Nothing when the text is anything else (an escape in a text, a
// key twice, another type, an entry that does not read): the full reader then has the last word.
std::optional<std::vector<std::pair<std::string, Bindings::Entry>>> quickRead(std::string_view text) {
    using Ids = std::vector<std::pair<std::string, Bindings::Entry>>;
    json::Scanner in(text);
    // A string with an escape in it counts as unreadable here, which sends the whole text to the
    // full reader.
    auto plainString = [&](std::string_view& out) {
        bool escaped = false;
        return in.string(&out, &escaped) && !escaped;
    };
    auto entry = [&]() -> std::optional<Bindings::Entry> {
        Fields f;
        bool token = false, seen = false;
        if (!in.take('{')) {
            return std::nullopt;
        }
        if (!in.peek('}')) {
            do {
                std::string_view key, value;
                if (!plainString(key) || !in.take(':')) {
                    return std::nullopt;
                }
                // A key repeated within one entry, such as two "token" keys, fails the quick read
                // rather than letting one of them win.
                bool twice = (key == "token" && token) || (key == "seen" && seen) ||
                             (key == "bound" && f.bound) || (key == "source" && f.source) ||
                             (key == "used" && f.used);
                if (twice) {
                    return std::nullopt;
                }
                if (key == "token" || key == "seen" || key == "bound" || key == "source") {
                    if (!plainString(value)) {
                        return std::nullopt;
                    }
                    if (key == "token") {
                        token = true;
                        f.token = value;
                    } else if (key == "seen") {
                        seen = true;
                        f.seen = value;
                    } else if (key == "bound") {
                        f.bound = value;
                    } else {
                        f.source = value;
                    }
                } else if (key == "used") {
                    // used must be a bare true or false.
                    bool yes = in.word("true");
                    if (!yes && !in.word("false")) {
                        return std::nullopt;
                    }
                    f.used = yes;
                } else if (!in.skipValue(1)) {
                    return std::nullopt;
                }
            } while (in.take(','));
        }
        if (!in.take('}') || !token || !seen) {
            return std::nullopt;
        }
        return entryFrom(f);
    };
    std::optional<Ids> ids;
    bool version = false;
    if (!in.take('{')) {
        return std::nullopt;
    }
    do {
        std::string_view key;
        if (!plainString(key) || !in.take(':')) {
            return std::nullopt;
        }
        if (key == "version") {
            std::string_view number;
            bool integral = false;
            // The version must be written exactly as 1; a 1.0, which the full reader accepts,
            // sends the text there instead.
            if (version || !in.number(number, integral) || number != "1") {
                return std::nullopt;
            }
            version = true;
        } else if (key == "bindings") {
            // A second bindings object fails, as does any id repeated within it (tracked in
            // seenIDs) or one that is not a valid stream id.
            if (ids || !in.take('{')) {
                return std::nullopt;
            }
            ids.emplace();
            std::unordered_set<std::string_view> seenIDs;
            if (!in.peek('}')) {
                do {
                    std::string_view macID;
                    if (!plainString(macID) || !in.take(':') || !WelmoRelayURL::validStreamID(macID) ||
                        !seenIDs.insert(macID).second) {
                        return std::nullopt;
                    }
                    auto e = entry();
                    if (!e) {
                        return std::nullopt;
                    }
                    ids->emplace_back(std::string(macID), std::move(*e));
                } while (in.take(','));
            }
            if (!in.take('}')) {
                return std::nullopt;
            }
        } else if (!in.skipValue(1)) {
            return std::nullopt;
        }
    } while (in.take(','));
    // Both version and bindings are required, and after the closing brace only white space may
    // follow.
    if (!in.take('}') || !version || !ids) {
        return std::nullopt;
    }
    in.space();
    return in.atEnd() ? ids : std::nullopt;
}

// The digest goes back out in base64url under token, the form entryFrom reads; an empty source is
// left out, and entryFrom reads its absence as empty again.
nlohmann::json jsonOf(const Bindings::Entry& entry) {
    nlohmann::json j = {{"token", base64URLEncoded(ByteView(entry.digest.data(), entry.digest.size()))},
                        {"seen", iso8601(entry.seen)},
                        {"bound", iso8601(entry.bound)},
                        {"used", entry.used}};
    if (!entry.source.empty()) {
        j["source"] = entry.source;
    }
    return j;
}

} // namespace

// An empty file name keeps the table in memory and reads no journal.
Bindings::Bindings(std::string file) : file_(std::move(file)) {
    if (file_.empty()) {
        return;
    }
    // A missing file means an empty table; a file that exists but cannot be read throws instead.
    if (platform::pathExists(file_)) {
        auto text = platform::readRegularFile(file_, maxFileSize);
        if (!text) {
            throw std::runtime_error("cannot use the bindings file " + file_ + ": " +
                                     (errno ? std::strerror(errno) : "not a regular file of this user"));
        }
        // A failed quick read is not an error: readWhole parses the same text again and throws
        // with a precise reason.
        if (auto ids = quickRead(*text)) {
            for (auto& [macID, e] : *ids) {
                put(macID, std::move(e));
            }
        } else {
            readWhole(*text);
        }
    }
    // The journal is read after the file, even when the file is missing, so its lines override the
    // entries the file gave.
    std::string journal = journalOf(file_);
    if (platform::pathExists(journal)) {
        auto text = platform::readRegularFile(journal, maxFileSize);
        if (!text) {
            throw std::runtime_error("cannot use the bindings journal " + journal + ": " +
                                     (errno ? std::strerror(errno) : "not a regular file of this user"));
        }
        readJournal(*text);
    }
}

// The file read as a tree: any JSON it may hold, and a precise complaint when it is not a table.
void Bindings::readWhole(const std::string& text) {
    auto fail = [&](const std::string& why) {
        return std::runtime_error("cannot use the bindings file " + file_ + ": " + why);
    };
    auto parsed = json::parse(text);
    if (!parsed) {
        throw fail("not a bindings file");
    }
    auto& root = *parsed;
    // version must equal 1 and bindings must be an object; any other member is ignored.
    if (!root.is_object() || !root.contains("version") || root["version"] != 1 ||
        !root.contains("bindings") || !root["bindings"].is_object()) {
        throw fail("not a bindings file");
    }
    for (const auto& [macID, entry] : root["bindings"].items()) {
        auto e = entryOf(entry);
        // One bad entry makes the whole file refused rather than half read; the id shown in the
        // message is cut to 64 characters.
        if (!WelmoRelayURL::validStreamID(macID) || !e) {
            throw fail("a bad entry for \"" + macID.substr(0, 64) + "\"");
        }
        put(macID, std::move(*e));
    }
}

void Bindings::readJournal(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            // The line being appended when the relay was killed: that change is lost, nothing else.
            return;
        }
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        // Only complete lines are counted, and journalBytes_ ends just after the last line feed,
        // so anything beyond it is the cut-short line.
        ++journalLines_;
        journalBytes_ = at;
        auto parsed = json::parse(line);
        std::optional<Entry> e;
        std::string macID;
        bool gone = false;
        if (parsed && parsed->is_object() && parsed->contains("id") && (*parsed)["id"].is_string()) {
            macID = (*parsed)["id"].get<std::string>();
            // A line with gone set to true removes the id; any other line must carry a full entry.
            gone = parsed->contains("gone") && (*parsed)["gone"] == true;
            e = gone ? std::nullopt : entryOf(*parsed);
        }
        if (!WelmoRelayURL::validStreamID(macID) || (!gone && !e)) {
            throw std::runtime_error("cannot use the bindings journal " + journalOf(file_) +
                                     ": a bad line for \"" + macID.substr(0, 64) + "\"");
        }
        // The old entry goes through erase first, so its counts are taken off before the new
        // entry's counts are added.
        if (auto it = entries_.find(macID); it != entries_.end()) {
            erase(it);
        }
        if (e) {
            put(macID, std::move(*e));
        }
    }
}

// emplace leaves an existing entry in place, so callers must first remove the id or know it to be
// absent.
void Bindings::put(const std::string& macID, Entry e) {
    count(e, true);
    entries_.emplace(macID, std::move(e));
}

// An entry with no source is counted nowhere, and giveWay passes over such entries as well.
void Bindings::count(const Entry& e, bool add) {
    if (e.source.empty()) {
        return;
    }
    // A count that falls to zero is erased, so held_.size() is the number of sources that still
    // hold ids, which giveWay divides the capacity among.
    auto step = [add](auto& counts, const std::string& key) {
        if (add) {
            ++counts[key];
        } else if (auto it = counts.find(key); it != counts.end() && --it->second == 0) {
            counts.erase(it);
        }
    };
    step(held_, e.source);
    // When wideSourceOf gives an empty string, only the source's own count changes.
    if (auto wide = wideSourceOf(e.source); !wide.empty()) {
        step(heldWide_, wide);
    }
}

Bindings::Entries::iterator Bindings::erase(Entries::iterator it) {
    count(it->second, false);
    return entries_.erase(it);
}

std::string Bindings::sourceOf(const std::string& macID) const {
    auto it = entries_.find(macID);
    return it == entries_.end() ? std::string() : it->second.source;
}

size_t Bindings::heldBy(const std::string& source) const {
    auto it = held_.find(source);
    return it == held_.end() ? 0 : it->second;
}

size_t Bindings::heldByWide(const std::string& wide) const {
    auto it = heldWide_.find(wide);
    return it == heldWide_.end() ? 0 : it->second;
}

Bindings::Match Bindings::check(const std::string& macID, const std::string& token) const {
    auto it = entries_.find(macID);
    // unknown, rather than differs, lets the caller tell an unbound id from a wrong token.
    if (it == entries_.end()) {
        return Match::unknown;
    }
    // Digests of equal length: neither where a difference lies nor the token's length shows in time.
    Digest d = digestOf(token);
    return CRYPTO_memcmp(d.data(), it->second.digest.data(), d.size()) == 0 ? Match::fits : Match::differs;
}

// Rebinding replaces the whole entry: seen and bound both become now and used becomes false, so
// the id has to prove itself again.
void Bindings::bind(const std::string& macID, const std::string& token, Time now, const std::string& source) {
    if (auto it = entries_.find(macID); it != entries_.end()) {
        erase(it);
    }
    put(macID, Entry{digestOf(token), now, now, false, source});
    changed(macID);
}

void Bindings::seen(const std::string& macID, Time now) {
    auto it = entries_.find(macID);
    // Only a different time counts as a change, so repeated calls with the same now leave the
    // table clean.
    if (it != entries_.end() && it->second.seen != now) {
        it->second.seen = now;
        changed(macID);
    }
}

void Bindings::used(const std::string& macID) {
    auto it = entries_.find(macID);
    // used never goes back to false, so only the first call records a change.
    if (it != entries_.end() && !it->second.used) {
        it->second.used = true;
        changed(macID);
    }
}

std::optional<Bindings::Time> Bindings::boundAt(const std::string& macID) const {
    auto it = entries_.find(macID);
    return it == entries_.end() ? std::nullopt : std::optional<Time>(it->second.bound);
}

void Bindings::forget(const std::string& macID) {
    if (auto it = entries_.find(macID); it != entries_.end()) {
        // The id is recorded before the erase; takeChanges then finds no entry for it and reports
        // it as gone.
        changed(macID);
        erase(it);
    }
}

// Each changed id appears once, however often it changed, with its entry as it is at this call;
// dirty_ is left as it is.
Bindings::Changes Bindings::takeChanges() {
    Changes out;
    out.reserve(changed_.size());
    for (const auto& macID : changed_) {
        auto it = entries_.find(macID);
        out.emplace_back(macID, it == entries_.end() ? std::nullopt : std::optional<Entry>(it->second));
    }
    changed_.clear();
    return out;
}

void Bindings::apply(const Changes& changes) {
    for (const auto& [macID, entry] : changes) {
        if (auto it = entries_.find(macID); it != entries_.end()) {
            erase(it);
        }
        if (entry) {
            put(macID, *entry);
        }
    }
    // Applied ids are not added to changed_; only dirty_ is set, so that the next snapshot writes
    // them.
    dirty_ = dirty_ || !changes.empty();
}

std::string Bindings::journalLine(const std::string& macID, const std::optional<Entry>& entry) {
    // A removal is written as {"gone":true} plus the id, the same form readJournal reads back.
    nlohmann::json line = entry ? jsonOf(*entry) : nlohmann::json{{"gone", true}};
    line["id"] = macID;
    return line.dump() + "\n";
}

std::optional<std::string> Bindings::snapshot(bool always) {
    if ((!dirty_ && !always) || file_.empty()) {
        return std::nullopt;
    }
    dirty_ = false;
    // Changes not yet taken are dropped here, since the whole table written below already holds
    // them.
    changed_.clear();
    nlohmann::json all = nlohmann::json::object();
    for (const auto& [macID, entry] : entries_) {
        all[macID] = jsonOf(entry);
    }
    nlohmann::json root = {{"version", 1}, {"bindings", std::move(all)}};
    // dump(1) indents each level by one space.
    return root.dump(1) + "\n";
}

std::optional<std::string> Bindings::write(const std::string& file, const std::string& text) {
    // errno is cleared first, so a failure that sets none is reported as "cannot write".
    errno = 0;
    if (!platform::writeFileAtomically(file, text, 0600)) {
        return std::string(errno ? std::strerror(errno) : "cannot write");
    }
    return std::nullopt;
}

} // namespace welmo::relay
