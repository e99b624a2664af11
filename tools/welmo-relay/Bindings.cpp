#include "tools/welmo-relay/Bindings.hpp"

#include "RemoteCore/WelmoRelayURL.hpp"
#include "core/common/Base64.hpp"
#include "core/common/Date.hpp"
#include "core/common/Json.hpp"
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

Bindings::Digest digestOf(const std::string& token) {
    Bindings::Digest d;
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), d.data());
    return d;
}

} // namespace

Bindings::Bindings(std::string file) : file_(std::move(file)) {
    if (file_.empty() || !platform::pathExists(file_)) {
        return;
    }
    auto fail = [&](const std::string& why) {
        return std::runtime_error("cannot use the bindings file " + file_ + ": " + why);
    };
    auto text = platform::readRegularFile(file_, maxFileSize);
    if (!text) {
        throw fail(errno ? std::strerror(errno) : "not a regular file of this user");
    }
    auto parsed = json::parse(*text);
    if (!parsed) {
        throw fail("not a bindings file");
    }
    auto& root = *parsed;
    if (!root.is_object() || !root.contains("version") || root["version"] != 1 ||
        !root.contains("bindings") || !root["bindings"].is_object()) {
        throw fail("not a bindings file");
    }
    for (const auto& [macID, entry] : root["bindings"].items()) {
        std::optional<Bytes> digest;
        std::optional<Time> seen;
        if (entry.is_object() && entry.contains("token") && entry["token"].is_string() &&
            entry.contains("seen") && entry["seen"].is_string()) {
            digest = base64URLDecoded(entry["token"].get<std::string>());
            seen = parseISO8601(entry["seen"].get<std::string>());
        }
        if (!WelmoRelayURL::validStreamID(macID) || !digest || digest->size() != 32 || !seen) {
            throw fail("a bad entry for \"" + macID.substr(0, 64) + "\"");
        }
        Entry e;
        std::copy(digest->begin(), digest->end(), e.digest.begin());
        e.seen = *seen;
        // Files from before these were kept hold proven ids only.
        e.bound = *seen;
        if (entry.contains("bound") && entry["bound"].is_string()) {
            if (auto bound = parseISO8601(entry["bound"].get<std::string>())) {
                e.bound = *bound;
            }
        }
        if (entry.contains("used") && entry["used"].is_boolean()) {
            e.used = entry["used"].get<bool>();
        }
        // Files from before sources were kept have none: such ids are never given to another.
        if (entry.contains("source") && entry["source"].is_string()) {
            e.source = entry["source"].get<std::string>().substr(0, 64);
        }
        count(e, true);
        entries_.emplace(macID, std::move(e));
    }
}

void Bindings::count(const Entry& e, bool add) {
    if (e.source.empty()) {
        return;
    }
    auto step = [add](auto& counts, const std::string& key) {
        if (add) {
            ++counts[key];
        } else if (auto it = counts.find(key); it != counts.end() && --it->second == 0) {
            counts.erase(it);
        }
    };
    step(held_, e.source);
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
    if (it == entries_.end()) {
        return Match::unknown;
    }
    // Digests of equal length: neither where a difference lies nor the token's length shows in time.
    Digest d = digestOf(token);
    return CRYPTO_memcmp(d.data(), it->second.digest.data(), d.size()) == 0 ? Match::fits : Match::differs;
}

void Bindings::bind(const std::string& macID, const std::string& token, Time now, const std::string& source) {
    if (auto it = entries_.find(macID); it != entries_.end()) {
        erase(it);
    }
    Entry e{digestOf(token), now, now, false, source};
    count(e, true);
    entries_.emplace(macID, std::move(e));
    dirty_ = true;
}

void Bindings::seen(const std::string& macID, Time now) {
    auto it = entries_.find(macID);
    if (it != entries_.end()) {
        it->second.seen = now;
        dirty_ = true;
    }
}

void Bindings::used(const std::string& macID) {
    auto it = entries_.find(macID);
    if (it != entries_.end() && !it->second.used) {
        it->second.used = true;
        dirty_ = true;
    }
}

bool Bindings::isUsed(const std::string& macID) const {
    auto it = entries_.find(macID);
    return it != entries_.end() && it->second.used;
}

std::optional<Bindings::Time> Bindings::boundAt(const std::string& macID) const {
    auto it = entries_.find(macID);
    return it == entries_.end() ? std::nullopt : std::optional<Time>(it->second.bound);
}

std::optional<std::string> Bindings::snapshot() {
    if (!dirty_ || file_.empty()) {
        return std::nullopt;
    }
    dirty_ = false;
    nlohmann::json all = nlohmann::json::object();
    for (const auto& [macID, entry] : entries_) {
        all[macID] = {{"token", base64URLEncoded(ByteView(entry.digest.data(), entry.digest.size()))},
                      {"seen", iso8601(entry.seen)},
                      {"bound", iso8601(entry.bound)},
                      {"used", entry.used}};
        if (!entry.source.empty()) {
            all[macID]["source"] = entry.source;
        }
    }
    nlohmann::json root = {{"version", 1}, {"bindings", std::move(all)}};
    return root.dump(1) + "\n";
}

std::optional<std::string> Bindings::write(const std::string& file, const std::string& text) {
    errno = 0;
    if (!platform::writeFileAtomically(file, text, 0600)) {
        return std::string(errno ? std::strerror(errno) : "cannot write");
    }
    return std::nullopt;
}

} // namespace welmo::relay
