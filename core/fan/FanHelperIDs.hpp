#pragma once
// What the application and the privileged fan helper share about each other: the service's names,
// the maker's team and the requirement texts by which each side knows the other. On Linux the
// helper is a systemd unit serving a Unix socket, and each side checks the other's user on the
// socket; the requirement texts are kept as the statement of what those checks stand for.

#include <string>

namespace welmo::FanHelperIDs {

inline constexpr const char* machService = "com.ravek.TovikWelmo.FanHelper";
inline constexpr const char* plistName = "com.ravek.TovikWelmo.FanHelper.plist";
inline constexpr const char* teamID = "K7W2ZQ4N8T";

// Built once on first use and kept.
const std::string& appRequirement();
const std::string& helperRequirement();

// The Linux side of the service.
inline constexpr const char* socketPath = "/run/tovik-welmo/fan.sock";
inline constexpr const char* unitName = "tovik-welmo-fan-helper.service";
inline constexpr const char* programName = "tovwelmo-fan-helper";
// Where the installer puts the helper when it does not already lie in a folder only root can change.
inline constexpr const char* installFolder = "/usr/local/libexec/tovik-welmo";

} // namespace welmo::FanHelperIDs
