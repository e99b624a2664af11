#pragma once
// The folders of the engine's tables as this platform has them. The tables name the user's caches,
// application support, logs and Trash by their macOS paths; where the platform maps such a folder,
// its own answer is used (on Linux the XDG caches, data and state folders and the freedesktop home
// Trash). Paths no platform maps stay as written, and are simply absent where nothing lies there.

#include <string>
#include <vector>

namespace welmo::DiskUsage {

// The folders to look at for `path` ("~/…" or a path in `home`): under a mapped folder, the
// platform's folder first and then the path as written, once each; any other path as written.
// A leading "~" is `home`. The platform's answers are those of the Folders service for its home,
// and the XDG defaults under any other home.
std::vector<std::string> platformFolders(const std::string& path, const std::string& home);

// The owner's XDG base folders for `home`: the Folders service's answers (the XDG_* variables when
// set) for its home, the defaults under any other home. Never ends in "/".
struct UserFolders {
    std::string config; // ~/.config
    std::string cache;  // ~/.cache
    std::string data;   // ~/.local/share
    std::string state;  // ~/.local/state
    std::string trash;  // the data folder's Trash
};
UserFolders userFolders(const std::string& home);

// Whether `folder` (one of platformFolders' answers for a path under "~/Library/Logs") is the
// platform's logs folder rather than the path as written: it holds other state besides logs.
bool isPlatformLogs(const std::string& folder, const std::string& home);

} // namespace welmo::DiskUsage
