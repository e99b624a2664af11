#pragma once
// The folders that fill developers' disks, sized with the system's du, and the du runner itself.

#include "core/common/Record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace welmo::DiskReport {

struct Entry {
    std::string path;
    std::optional<int64_t> bytes; // absent when du gave no figure in time
    std::string note;
    bool operator==(const Entry&) const = default;
};
WELMO_RECORD(Entry);

// The fourteen known folders ("~" is the home folder) with their notes, in table order.
struct Folder {
    const char* path;
    const char* note;
};
const std::vector<Folder>& folders();

// The existing folders of the table under the home folder, measured in parallel, each within the
// limit; largest first, an unmeasured one counting as 0.
std::vector<Entry> measure(double limit);
std::vector<Entry> measure(double limit, const std::string& home);

// The size in KiB as du prints it first on its line, counting the path's own file system only
// (what is mounted below it is left out), or nothing when du did not start, ran past the limit
// (it is then ended) or printed no number. Its exit status is not looked at.
std::optional<int64_t> duBytes(const std::string& path, double limit);

// The du program, "/usr/bin/du" unless a test set another.
std::string duProgram();
void setDuProgram(std::string program);

} // namespace welmo::DiskReport
