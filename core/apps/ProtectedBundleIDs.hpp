#pragma once
// Programs never offered for removal: the system's browser and this application itself.

#include <set>
#include <string>

namespace welmo::Uninstall {

inline const std::set<std::string>& protectedBundleIDs() {
    static const std::set<std::string> ids{"com.apple.Safari", "com.ravek.TovikWelmo"};
    return ids;
}

} // namespace welmo::Uninstall
