#pragma once
// Small readers for /proc and /sys files: whole small files in one read, "Key: value kB" tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace welmo::platform::procfs {

// The file's bytes, at most `limit`; nothing when it cannot be opened or read.
std::optional<std::string> readSmall(const std::string& path, size_t limit = 64 * 1024);

// The same for `name` inside an open folder, read into `buffer`, which grows as needed and is kept
// by the caller between files, so a reader that goes over every process allocates nothing. The
// view lives until the next use of `buffer`.
std::optional<std::string_view> readSmallAt(int folder, const char* name, std::string& buffer,
                                            size_t limit = 64 * 1024);

// The first whitespace-separated integer after "key" at the start of a line ("MemTotal:", "btime").
std::optional<uint64_t> field(std::string_view text, std::string_view key);

// One integer, with surrounding whitespace allowed; nothing for anything else.
std::optional<int64_t> parseInteger(std::string_view text);

std::string_view trim(std::string_view text);

} // namespace welmo::platform::procfs
