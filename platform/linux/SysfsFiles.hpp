#pragma once
// Small readers for sysfs and procfs files, shared by the Linux sensor, power and network services.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace welmo::platform::sysfs {

// The file's first line without trailing blanks; nothing when unreadable.
std::optional<std::string> readLine(const std::string& path);
// A whole decimal integer file ("42\n"); nothing when unreadable or not a number.
std::optional<int64_t> readInteger(const std::string& path);
// Names in a folder, sorted; empty when it cannot be listed.
std::vector<std::string> listFolder(const std::string& path);
bool exists(const std::string& path);
// The path with links resolved; nothing when it does not exist.
std::optional<std::string> canonical(const std::string& path);
// Replaces a small file's content, as sysfs attributes are written; false when refused.
bool writeText(const std::string& path, const std::string& text);

} // namespace welmo::platform::sysfs
