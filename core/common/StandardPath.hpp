#pragma once
// Paths from requests, arguments and settings in one spelling before any rule compares them.

#include <string>
#include <string_view>

namespace welmo {

// The absolute path without ".", "..", repeated or trailing "/": "/a/./b//../c/" → "/a/c". ".."
// is taken by its text, so a guard and the walk that follows see the same folder; above "/" it
// stays "/". A relative path is read from `base`, itself absolute. Empty stays empty.
std::string standardPath(std::string_view path, std::string_view base = "/");

} // namespace welmo
