/*
 * Builds relay addresses from one process-wide base, kept behind a mutex. The base is read from
 * the environment on first use, and setBase replaces it for every later call. Each builder copies
 * the current base, appends the Mac's id and a tail, and clears the copy's query and fragment; the
 * listen and stream addresses then get the token as their query. pushURL derives an http(s)
 * address from the same base, and announcedStream checks a relay's JSON announcement before its id
 * can become a path segment.
 */
#include "RemoteCore/WelmoRelayURL.hpp"

#include "core/common/Json.hpp"

#include <cstdlib>
#include <mutex>
#include <string>

namespace welmo {

namespace WelmoRelayURL {

namespace {

std::mutex& baseLock() {
    static std::mutex m;
    return m;
}

// Initialized from defaultBase on its first call, which base and setBase make only while holding
// baseLock.
welmo::Url& current() {
    static welmo::Url url = defaultBase();
    return url;
}

welmo::Url below(std::string_view macID, std::string_view rest) {
    welmo::Url url = base();
    url.appendPath(std::string(macID) + "/" + std::string(rest));
    url.query.reset();
    url.fragment.reset();
    return url;
}

welmo::Url withToken(welmo::Url url, std::string_view token) {
    url.setQueryItems({{"token", std::string(token)}});
    return url;
}

} // namespace

bool isLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "[::1]") {
        return true;
    }
    return host.substr(0, 4) == "127." && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool usableBase(const welmo::Url& url) {
    // Plain "ws" would carry the Mac's id and token in the clear: only to this machine.
    return url.scheme == "wss" || (url.scheme == "ws" && isLoopbackHost(url.host));
}

welmo::Url defaultBase() {
    // An unset or empty variable, or one that fails to parse, has no host, or is plain ws to a
    // non-loopback host, falls back to the hostless default, and configured() then reports false.
    if (const char* text = std::getenv(relaySetting); text && *text) {
        if (auto url = welmo::Url::parse(text); url && !url->host.empty() && usableBase(*url)) {
            return *url;
        }
    }
    welmo::Url url;
    url.scheme = "wss";
    url.path = "/api/welmo-relay/v1/";
    return url;
}

welmo::Url base() {
    std::lock_guard lock(baseLock());
    return current();
}

void setBase(const welmo::Url& url) {
    std::lock_guard lock(baseLock());
    current() = url;
}

bool configured() {
    return !base().host.empty();
}

welmo::Url listen(std::string_view macID, std::string_view token) {
    return withToken(below(macID, "listen"), token);
}

welmo::Url stream(std::string_view macID, std::string_view streamID, std::string_view token) {
    return withToken(below(macID, "stream/" + std::string(streamID)), token);
}

welmo::Url connect(std::string_view macID) {
    return below(macID, "connect");
}

bool validStreamID(std::string_view id) {
    if (id.empty() || id.size() > 128) {
        return false;
    }
    // Compared byte by byte, so any non-ASCII byte fails.
    for (char c : id) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> announcedStream(std::string_view message) {
    // Anything other than an object whose "stream" is a string and a valid id yields nothing;
    // other keys are ignored.
    auto value = json::parse(message);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    auto it = value->find("stream");
    if (it == value->end() || !it->is_string() || !validStreamID(it->get_ref<const std::string&>())) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

} // namespace WelmoRelayURL

welmo::Url pushURL(std::string_view macID) {
    welmo::Url url = WelmoRelayURL::base();
    url.appendPath(std::string(macID) + "/push");
    url.query.reset();
    url.fragment.reset();
    // Only "ws" maps to "http"; every other scheme, including one installed through setBase,
    // becomes "https".
    url.scheme = url.scheme == "ws" ? "http" : "https";
    return url;
}

} // namespace welmo
