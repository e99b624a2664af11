#pragma once
// The remote-access folder and its on/off marker. Stateless: every call looks at the files
// afresh, so the application and the session host see the same switch.

#include <optional>
#include <string>

namespace welmo::RemoteIdentity {

// Where the remote-access files live instead of the store's "remote" folder; absent at start.
std::optional<std::string> directoryOverride();
void setDirectoryOverride(std::optional<std::string> directory);

std::string directory();
// The folder, "/", then the name; touches no file.
std::string filePath(const std::string& name);

// Remote access is on while the marker file "enabled" exists.
bool isEnabled();

} // namespace welmo::RemoteIdentity
