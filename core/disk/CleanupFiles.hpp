#pragma once
// What the cleanup finders ask of one file, never following a symbolic link in its last component.

#include "core/common/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace welmo::Cleanup::files {

struct Info {
    bool link = false;
    bool folder = false;
    bool regular = false;
    bool endpoint = false; // a socket or a FIFO
    uid_t owner = 0;
    Date modified;
    Date accessed;
    int64_t allocated = 0; // 512-byte blocks times 512
};

// The item itself (a link is described, not followed); nothing when it cannot be read.
std::optional<Info> info(const std::string& path);
// Exists and is a folder, following links as "exists and is a directory" does.
bool isFolder(const std::string& path);
bool isLink(const std::string& path);
// The text after the name's last ".", lower-cased; empty when there is none or the name only
// starts with a dot.
std::string lowerExtension(const std::string& name);

} // namespace welmo::Cleanup::files
