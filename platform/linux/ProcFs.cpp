/*
 * Reads small /proc and /sys files and picks integers out of their text. readSmall hands the work
 * to the shared file reader, while readSmallAt opens a name inside an already open folder and
 * fills a buffer the caller keeps. trim, parseInteger and field then read numbers from what comes
 * back, field by scanning line by line for a key at a line's start.
 */
#include "platform/linux/ProcFs.hpp"

#include "platform/Files.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace welmo::platform::procfs {

std::optional<std::string> readSmall(const std::string& path, size_t limit) {
    return platform::readFile(path, limit);
}

std::optional<std::string_view> readSmallAt(int folder, const char* name, std::string& buffer, size_t limit) {
    int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // A kept buffer that is already larger is never shrunk, so it stays at the largest size seen
    // so far.
    if (buffer.size() < 4096) {
        buffer.resize(4096);
    }
    size_t used = 0;
    for (;;) {
        // A full buffer stops the loop at limit, else doubles without passing it: with limit
        // 65536, 4096 grows to 8192, 16384, and so on.
        if (used == buffer.size()) {
            if (used >= limit) {
                break;
            }
            buffer.resize(std::min(limit, used * 2));
        }
        ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            return std::nullopt;
        }
        used += size_t(n);
        // The kernel hands over a whole /proc file when the buffer can take it (as a local file
        // system does), so a short read is the end and saves the read that would return nothing.
        if (n == 0 || used < buffer.size()) {
            break;
        }
    }
    ::close(fd);
    // Clipped to limit, since a buffer kept from an earlier, larger call can hold more than limit
    // bytes.
    return std::string_view(buffer.data(), std::min(used, limit));
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<int64_t> parseInteger(std::string_view text) {
    text = trim(text);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Trailing text such as "12 kB" fails the end check, and blank input is refused.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return v;
}

std::optional<uint64_t> field(std::string_view text, std::string_view key) {
    size_t at = 0;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        std::string_view line =
            text.substr(at, eol == std::string_view::npos ? std::string_view::npos : eol - at);
        if (line.substr(0, key.size()) == key) {
            std::string_view rest = line.substr(key.size());
            size_t i = 0;
            while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) {
                ++i;
            }
            // The key must end where the value starts, so "Active" never reads "Active(anon)".
            if (i > 0 || key.back() == ':') {
                uint64_t v = 0;
                auto [p, ec] = std::from_chars(rest.data() + i, rest.data() + rest.size(), v);
                if (ec == std::errc() && p != rest.data() + i) {
                    return v;
                }
            }
        }
        // The last line may lack a newline, so reaching npos ends the scan after that line is
        // checked.
        if (eol == std::string_view::npos) {
            break;
        }
        at = eol + 1;
    }
    return std::nullopt;
}

} // namespace welmo::platform::procfs
