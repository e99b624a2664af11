#pragma once
// The mounted volumes a disk scan can measure, the volume that holds a path, and the folders
// under the home folder that are private to the owner.

#include "core/disk/DiskUsage.hpp"
#include "platform/SystemInfo.hpp"

#include <optional>
#include <string>
#include <vector>

namespace welmo::DiskUsage {

// The facts of one mounted volume; nothing for a network, read-only or empty one.
std::optional<Volume> volume(const std::string& mountPath, const platform::VolumeValues& values);

// The qualifying volumes of the machine's volume reader: the startup volume first, then by name.
std::vector<Volume> volumes();
std::vector<Volume> volumes(const platform::SystemInfo& info);

// The innermost non-startup volume holding the path, else the first startup volume.
std::optional<Volume> volumeContaining(const std::string& path, const std::vector<Volume>& volumes);

// Home + "/Desktop", "/Documents", "/Downloads", "/Library/Containers", "/Library/Group Containers",
// "/Library/Daemon Containers", "/Library/Mobile Documents", "/Library/CloudStorage".
std::vector<std::string> protectedFolders(const std::string& home);

} // namespace welmo::DiskUsage
