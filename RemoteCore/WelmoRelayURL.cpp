#include "RemoteCore/WelmoRelayURL.hpp"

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

welmo::Url defaultBase() {
    if (const char* text = std::getenv(relaySetting); text && *text) {
        if (auto url = welmo::Url::parse(text); url && !url->host.empty()) {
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

} // namespace WelmoRelayURL

welmo::Url pushURL(std::string_view macID) {
    welmo::Url url = WelmoRelayURL::base();
    url.appendPath(std::string(macID) + "/push");
    url.query.reset();
    url.fragment.reset();
    url.scheme = url.scheme == "ws" ? "http" : "https";
    return url;
}

} // namespace welmo
