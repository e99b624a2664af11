#pragma once
// The kernel's own files under /proc and /sys, read through the one file reader: small whole
// files, first lines and integers, "Key: value kB" tables, folder listings and attribute writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::platform::linuxfs {

// The file's bytes, at most `limit`; nothing when it cannot be opened or read.
std::optional<std::string> readSmall(const std::string& path, size_t limit = 64 * 1024);

// One of a process's own /proc files (stat, status, statm, cmdline, …: they come whole in one read),
// `name` inside an open folder, read into `buffer`, which the caller keeps between files, so a
// reader that goes over every process allocates nothing. The view lives until the next use of
// `buffer`.
std::optional<std::string_view> readSmallAt(int folder, const char* name, std::string& buffer,
                                            size_t limit = 64 * 1024);

// The file's first line without trailing blanks; nothing when unreadable. sysfs reports a value it
// cannot give (a link without a speed) as a read error: nothing.
std::optional<std::string> readLine(const std::string& path);
// A whole decimal integer file ("42\n"); nothing when unreadable or not a number.
std::optional<int64_t> readInteger(const std::string& path);

// The first whitespace-separated integer after "key" at the start of a line ("MemTotal:", "btime").
std::optional<uint64_t> field(std::string_view text, std::string_view key);
// One integer, with surrounding whitespace allowed; nothing for anything else.
std::optional<int64_t> parseInteger(std::string_view text);
std::string_view trim(std::string_view text);

// Names in a folder, sorted; empty when it cannot be listed.
std::vector<std::string> listFolder(const std::string& path);
bool exists(const std::string& path);
// The path with links resolved; nothing when it does not exist.
std::optional<std::string> canonical(const std::string& path);
// Replaces a small file's content, as sysfs attributes are written; false when refused.
bool writeText(const std::string& path, const std::string& text);

} // namespace welmo::platform::linuxfs
