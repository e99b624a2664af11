#pragma once
// Paths as texts: one spelling for paths from requests, arguments and settings before any rule
// compares them, and the small tests the rules make on that spelling.

#include <string>
#include <string_view>

namespace welmo {

// The absolute path without ".", "..", repeated or trailing "/": "/a/./b//../c/" → "/a/c". ".."
// is taken by its text, so a guard and the walk that follows see the same folder; above "/" it
// stays "/". A relative path is read from `base`, itself absolute. Empty stays empty.
std::string standardPath(std::string_view path, std::string_view base = "/");

// The text after the last "/"; "/" itself for the root.
std::string_view lastComponent(std::string_view path);

// The path equals the folder or lies below it: "/a/b" is within "/a", "/ab" is not.
bool isWithin(std::string_view path, std::string_view folder);

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF): a path JSON text
// carries unchanged.
bool isUTF8(std::string_view s);

} // namespace welmo
