/*
 * Small readers for the kernel's text files: whole files, first lines, integers, "Key value"
 * tables and folder listings, plus a one-write attribute setter. readLine() cuts a file at its
 * first newline and trims trailing blanks, and readInteger() parses that line. fields() finds
 * several keys in one pass over a table and stops as soon as each key has its value. KeptFile
 * keeps a descriptor open between reads only on procfs or sysfs and reads it again from the start
 * each time; after a failed open it waits `retry` before trying the path again.
 */
#include "platform/linux/KernelFiles.hpp"

#include "platform/Files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/statfs.h>
#include <unistd.h>

namespace welmo::platform::linuxfs {

std::optional<std::string_view> readSmallAt(int folder, const char* name, std::string& buffer, size_t limit) {
    return readFileAt(folder, name, buffer, {.limit = limit, .wholeInOneRead = true});
}

std::optional<std::string> readSmall(const std::string& path, size_t limit) {
    return readFile(path, limit);
}

std::optional<std::string> readLine(const std::string& path) {
    auto text = readSmall(path);
    if (!text) {
        return std::nullopt;
    }
    if (auto nl = text->find('\n'); nl != std::string::npos) {
        text->resize(nl);
    }
    // Trailing NULs go too, as well as blanks and carriage returns: "acpitz \r\n" becomes
    // "acpitz".
    while (!text->empty() &&
           (text->back() == ' ' || text->back() == '\t' || text->back() == '\r' || text->back() == '\0')) {
        text->pop_back();
    }
    return text;
}

std::optional<int64_t> readInteger(const std::string& path) {
    auto line = readLine(path);
    return line ? parseInteger(*line) : std::nullopt;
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
    // The whole trimmed text must be the number: " 42\n" gives 42, while "42abc" stops at 'a' and
    // gives nothing.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return v;
}

namespace {

// The value of `key` on `line`, which starts with it.
std::optional<uint64_t> valueAfter(std::string_view line, std::string_view key) {
    // The caller makes sure `line` starts with `key`, so this never cuts past the end.
    std::string_view rest = line.substr(key.size());
    size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) {
        ++i;
    }
    // The key must end where the value starts, so "Active" never reads "Active(anon)".
    if (i == 0 && key.back() != ':') {
        return std::nullopt;
    }
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(rest.data() + i, rest.data() + rest.size(), v);
    // At least one digit is needed; "Key: -" gives nothing.
    return ec == std::errc() && p != rest.data() + i ? std::optional(v) : std::nullopt;
}

} // namespace

std::optional<uint64_t> field(std::string_view text, std::string_view key) {
    std::optional<uint64_t> value;
    fields(text, std::span(&key, 1), std::span(&value, 1));
    return value;
}

void fields(std::string_view text, std::span<const std::string_view> keys,
            std::span<std::optional<uint64_t>> values) {
    // Only non-empty keys are counted, so the scan ends once each of them has a value, without
    // reading the rest of the table.
    size_t left = 0;
    // The first bytes of the keys: most lines start otherwise and are passed by at one look.
    std::array<bool, 256> starts{};
    for (size_t i = 0; i < keys.size(); ++i) {
        // Every value starts empty, so a key missing from the text, or an empty key, comes back as
        // nothing.
        values[i].reset();
        if (!keys[i].empty()) {
            ++left;
            starts[uint8_t(keys[i][0])] = true;
        }
    }
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (left > 0 && at < end) {
        const char* eol = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        if (starts[uint8_t(*at)]) {
            const std::string_view line(at, size_t((eol ? eol : end) - at));
            for (size_t i = 0; i < keys.size(); ++i) {
                const std::string_view key = keys[i];
                // The first line that gives a key a value wins; later lines with the same key are
                // passed over. The same key given twice in `keys` gets the same line's value in
                // both places.
                if (values[i] || key.empty() || key[0] != *at || !line.starts_with(key)) {
                    continue;
                }
                // A line that starts with the key but has no number after it leaves the key open,
                // to be matched by a later line.
                if ((values[i] = valueAfter(line, key))) {
                    --left;
                }
            }
        }
        at = eol ? eol + 1 : end;
    }
}

std::vector<std::string> listFolder(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    // An error while listing stops the loop quietly, so a folder that fails partway returns the
    // names read so far.
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // Directory order is whatever the file system gives; sorting makes the order the same from
    // call to call.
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

namespace {

bool onKernelFileSystem(int fd) {
    // The statfs f_type is compared with these two constants; any other file system never has its
    // descriptor kept.
    constexpr unsigned long kProcMagic = 0x9FA0;
    constexpr unsigned long kSysfsMagic = 0x62656572;
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 &&
           ((unsigned long)(fs.f_type) == kProcMagic || (unsigned long)(fs.f_type) == kSysfsMagic);
}

std::optional<std::string_view> readFromStart(int fd, std::string& buffer, size_t limit, bool oneRead) {
    ReadOptions options;
    options.limit = limit;
    options.wholeInOneRead = oneRead;
    options.fromStart = true;
    return readOpened(fd, buffer, options);
}

} // namespace

KeptFile::KeptFile(std::string path, std::chrono::seconds retry) : path_(std::move(path)), retry_(retry) {}

KeptFile::~KeptFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool KeptFile::held() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

std::optional<std::string_view> KeptFile::read(std::string& buffer, size_t limit, bool oneRead) {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
        // A failed read of a kept file closes it and falls through to open the path again in this
        // same call.
        if (auto text = readFromStart(fd_, buffer, limit, oneRead)) {
            return text;
        }
        ::close(fd_);
        fd_ = -1;
    }
    const auto now = std::chrono::steady_clock::now();
    // With the default retry of zero this test never holds, so every call tries the path again.
    // With 60 s, a failed open at time t makes each call before t + 60 s return nothing without
    // opening anything.
    if (missingSince_ && now - *missingSince_ < retry_) {
        return std::nullopt;
    }
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        missingSince_ = now;
        return std::nullopt;
    }
    missingSince_.reset();
    auto text = readFromStart(fd, buffer, limit, oneRead);
    // The first read comes before the check, so even a file that is not kept gives its text from
    // this call.
    if (text && onKernelFileSystem(fd)) {
        fd_ = fd;
    } else {
        ::close(fd);
    }
    return text;
}

bool writeText(const std::string& path, const std::string& text) {
    // No O_CREAT: an attribute that does not exist cannot be written.
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // One write call: a short write counts as a failure, as does an error from close(), which is
    // called either way.
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ok = (::close(fd) == 0) && ok;
    return ok;
}

} // namespace welmo::platform::linuxfs
