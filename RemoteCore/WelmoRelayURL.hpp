#pragma once
// Addresses of the relay service, all built from one base at the moment of use: where a gateway
// listens for relayed connections, where it accepts each one, where a device connects to a Mac, and
// where sealed notifications are posted.

#include "core/common/Url.hpp"

#include <string_view>

namespace welmo {

namespace WelmoRelayURL {

// "wss://" + the relay's host + "/api/welmo-relay/v1/".
welmo::Url base();
// Only tests point the relay elsewhere; the product has no setting for it.
void setBase(const welmo::Url& url);
welmo::Url defaultBase();

// base + macID + "/listen?token=" + token
welmo::Url listen(std::string_view macID, std::string_view token);
// base + macID + "/stream/" + streamID + "?token=" + token
welmo::Url stream(std::string_view macID, std::string_view streamID, std::string_view token);
// base + macID + "/connect"
welmo::Url connect(std::string_view macID);

} // namespace WelmoRelayURL

// base + macID + "/push" with the scheme "http" when the base is "ws", else "https".
welmo::Url pushURL(std::string_view macID);

namespace RemoteService {
// The Bonjour type under which the gateway's TCP listener is advertised and browsed.
inline constexpr std::string_view type = "_tovikwelmo._tcp";
} // namespace RemoteService

} // namespace welmo
