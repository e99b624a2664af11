/*
 * Answers the cleanup's questions about one path with one stat call each. info and isLink use
 * lstat, so a symbolic link is described as itself, while isFolder uses stat and so follows it.
 * lowerExtension works on the name's text alone and touches no file.
 */
#include "core/disk/CleanupFiles.hpp"

#include <sys/stat.h>

namespace welmo::Cleanup::files {

std::optional<Info> info(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    Info i;
    i.link = S_ISLNK(st.st_mode);
    i.folder = S_ISDIR(st.st_mode);
    i.regular = S_ISREG(st.st_mode);
    i.endpoint = S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode);
    i.owner = st.st_uid;
    i.modified = Date(std::chrono::duration_cast<Date::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    i.accessed = Date(std::chrono::duration_cast<Date::duration>(
        std::chrono::seconds(st.st_atim.tv_sec) + std::chrono::nanoseconds(st.st_atim.tv_nsec)));
    i.allocated = int64_t(st.st_blocks) * 512;
    return i;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string lowerExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    // Examples: "Setup.DMG" gives "dmg", ".profile" gives "", and "notes." gives "" because
    // nothing follows its dot.
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) {
        // Only ASCII capitals change; other bytes, such as those of UTF-8 letters, pass through
        // unchanged.
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return ext;
}

} // namespace welmo::Cleanup::files
