#pragma once
// What a program left in the user's Library and where Linux programs keep their files (the XDG
// config, cache, data and state folders, ~/.var/app, a dot folder of the home): preferences,
// caches, saved state, containers and the like, found by identifier, by application group and by
// name. Reads only.

#include "core/apps/UninstallRecords.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace welmo::Uninstall {

// Library folders searched by bundle identifier, in order.
const std::vector<std::string>& leftoverFolders();
// Library folders searched by program name, in order.
const std::vector<std::string>& nameFolders();
// Endings taken off an entry name before it is compared with an identifier, in order.
const std::vector<std::string>& leftoverSuffixes();
// Folders whose items are never measured.
const std::vector<std::string>& unmeasuredFolders();

// The leftovers of `app`, sorted by path; `apps` is the current listing (the app may be in it).
std::vector<Leftover> findLeftovers(const App& app, const std::vector<App>& apps, bool measure,
                                    const std::string& home, double sizeLimit);

// The application groups the bundle's signature claims; code signatures are absent here, so
// empty unless a test handed in its own source.
std::vector<std::string> appGroups(const std::string& bundlePath);
using AppGroupsSource = std::function<std::vector<std::string>(const std::string& bundlePath)>;
void setAppGroupsSource(AppGroupsSource source);

// The bundle's "CFBundleName" when it is text.
std::optional<std::string> bundleName(const std::string& bundlePath);

// The path guard: true only for a path strictly below home + "/Library/", a ".desktop" entry
// directly in an "applications" folder below home, a path below an XDG folder (or ~/.var/app) in
// an entry no other program shares, or a dot folder of the home that is neither shared nor holds
// an XDG folder; and that, standardised, is its own link-free spelling. Never the home itself.
bool isSafeLeftover(const std::string& path, const std::string& home);

// The two path helpers the guard stands on: "~" expanded, "." and ".." and extra slashes gone;
// and every symbolic link resolved (nothing when the path cannot be resolved).
std::string standardizedPath(const std::string& path, const std::string& home);
std::optional<std::string> resolvedPath(const std::string& path);

} // namespace welmo::Uninstall
