/*
 * Small wrappers over file and filesystem calls that turn each failure into an empty optional, an
 * empty list or false, so callers probing sysfs and procfs attributes need no error paths.
 * readInteger builds on readLine; the others stand alone.
 */
#include "platform/linux/SysfsFiles.hpp"

#include "platform/Files.hpp"

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace welmo::platform::sysfs {

std::optional<std::string> readLine(const std::string& path) {
    // sysfs reports a value it cannot give (a link without a speed) as a read error: nothing.
    auto text = readFile(path);
    if (!text) {
        return std::nullopt;
    }
    // Only the first line is kept: "1500\nextra" gives "1500".
    if (auto nl = text->find('\n'); nl != std::string::npos) {
        text->resize(nl);
    }
    // Leading blanks stay; readInteger strips leading spaces itself.
    while (!text->empty() &&
           (text->back() == ' ' || text->back() == '\t' || text->back() == '\r' || text->back() == '\0')) {
        text->pop_back();
    }
    return text;
}

std::optional<int64_t> readInteger(const std::string& path) {
    auto line = readLine(path);
    if (!line) {
        return std::nullopt;
    }
    std::string_view s = *line;
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    int64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole rest must be the number: " 42" gives 42, while "42 kB" and "+5" give nothing.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> listFolder(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    // Listing stops at the first error; the names gathered until then are still sorted and
    // returned.
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

std::optional<std::string> canonical(const std::string& path) {
    std::error_code ec;
    auto p = std::filesystem::canonical(path, ec);
    if (ec) {
        return std::nullopt;
    }
    return p.string();
}

bool writeText(const std::string& path, const std::string& text) {
    // No O_CREAT: an attribute that does not exist cannot be written.
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // A short write counts as failure, and the rest is not retried; close is still checked after a
    // failed write.
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ok = (::close(fd) == 0) && ok;
    return ok;
}

} // namespace welmo::platform::sysfs
