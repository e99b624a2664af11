#pragma once
// The files of the hwmon tree, opened only beneath its root (normally "/sys"): the links sysfs is
// made of are followed while they stay inside, and a path that a link leads out of the root is
// refused, so no write of the helper's can land anywhere else.

#include <optional>
#include <string>

namespace welmo::fanhelper::hwmonfiles {

// The file's first line without trailing blanks; nothing when it cannot be read beneath the root.
std::optional<std::string> read(const std::string& root, const std::string& relative);
// One whole write of `text`, as sysfs attributes take it; false when refused or outside the root.
bool write(const std::string& root, const std::string& relative, const std::string& text);
// Whether the file can be opened for writing beneath the root (nothing is written).
bool writable(const std::string& root, const std::string& relative);

} // namespace welmo::fanhelper::hwmonfiles
