#pragma once
// Tells which of a few folders below one root may have changed, so that a caller lists a folder
// again only after something happened in it. On Linux that is inotify on the root, on each folder
// on the way down and on the folders themselves, so a folder made later is found as well. The
// events are only looked at when asked, so the watch never wakes anyone.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace welmo::platform {

class FolderWatch {
  public:
    virtual ~FolderWatch() = default;
    // Whether folder `index` (in the order given to the watch) may have changed since the last
    // call that said so: true at the first call, and whenever the watch cannot tell. Never blocks.
    virtual bool changed(size_t index) = 0;
};

// Every folder reads as changed once in this many seconds: where the kernel's watch is
// unavailable, and as a safety net for what a watch cannot tell (a re-pointed link, an unmount).
inline constexpr double kFolderWatchFallback = 60;

// Watches `folders`, paths relative to `root` of one or more plain names joined by "/".
std::unique_ptr<FolderWatch> watchFolders(const std::string& root, const std::vector<std::string>& folders,
                                          double fallbackSeconds = kFolderWatchFallback);

} // namespace welmo::platform
