#pragma once
// Addresses of the relay service, all built from one base at the moment of use: where a gateway
// listens for relayed connections, where it accepts each one, where a device connects to a Mac, and
// where sealed notifications are posted.

#include "core/common/Url.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace welmo {

namespace WelmoRelayURL {

// The environment variable that names the relay: a whole base address such as
// "wss://relay.example/api/welmo-relay/v1/". There is no built-in relay host.
inline constexpr const char* relaySetting = "TOVIK_WELMO_RELAY";

// The base from the setting, read once; without it (or with a text that is no address with a host)
// "wss:" + no host + "/api/welmo-relay/v1/".
welmo::Url base();
void setBase(const welmo::Url& url);
welmo::Url defaultBase();
// "localhost", "[::1]" and 127.0.0.0/8.
bool isLoopbackHost(std::string_view host);
// "wss" anywhere, "ws" only to a loopback host.
bool usableBase(const welmo::Url& url);
// Whether the base names a host: without one nothing may be sent to or asked of a relay.
bool configured();

// base + macID + "/listen?token=" + token
welmo::Url listen(std::string_view macID, std::string_view token);
// base + macID + "/stream/" + streamID + "?token=" + token
welmo::Url stream(std::string_view macID, std::string_view streamID, std::string_view token);
// base + macID + "/connect"
welmo::Url connect(std::string_view macID);

// A stream id the relay may name: [A-Za-z0-9_-]{1,128}, so it stays one path segment.
bool validStreamID(std::string_view id);
// The stream id of a listen socket's announcement {"stream": id}; nothing for anything else.
std::optional<std::string> announcedStream(std::string_view message);

} // namespace WelmoRelayURL

// base + macID + "/push" with the scheme "http" when the base is "ws", else "https".
welmo::Url pushURL(std::string_view macID);

namespace RemoteService {
// The Bonjour type under which the gateway's TCP listener is advertised and browsed.
inline constexpr std::string_view type = "_tovikwelmo._tcp";
} // namespace RemoteService

} // namespace welmo
