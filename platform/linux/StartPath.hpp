#pragma once
// The path a process was started as. /proc/<pid>/exe names the file with every link resolved, so a
// program behind a link ("claude" -> versions/2.1.0) would be named after the link's target; the
// start path itself lives only in the process's memory. The first argument gives it back where it
// leads to the file the process runs.

#include <optional>
#include <string>
#include <string_view>

namespace welmo::platform::linuxfs {

// `folder` is the open /proc/<pid>; `running` the resolved executable as /proc shows it. Nothing
// when the first argument does not lead to the running file: the caller keeps `running`.
std::optional<std::string> startPath(int folder, std::string_view firstArgument, std::string_view running,
                                     std::string& buffer);

} // namespace welmo::platform::linuxfs
