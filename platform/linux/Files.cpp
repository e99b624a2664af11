#include "platform/Files.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace welmo::platform {

namespace {

// The temporary name of an atomic write of "x": ".x." and six letters or digits (mkstemp's).
constexpr size_t kTempSuffix = 6;

std::string temporaryTemplate(const std::string& dir, const std::string& base) {
    return joinPath(dir, "." + base + "." + std::string(kTempSuffix, 'X'));
}

bool isTemporaryName(std::string_view name) {
    if (name.size() < 3 + kTempSuffix || name[0] != '.' || name[name.size() - kTempSuffix - 1] != '.') {
        return false;
    }
    return std::all_of(name.end() - kTempSuffix, name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// Opens under the rules: O_NONBLOCK so a pipe or device never holds the open, then fstat decides.
int openChecked(int folder, const char* name, int flags, mode_t mode, const OpenRules& rules,
                struct stat& st) {
    flags |= O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (rules.followLink ? 0 : O_NOFOLLOW);
    int fd = ::openat(folder, name, flags, mode);
    if (fd < 0) {
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (rules.owner && st.st_uid != *rules.owner)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// pread until `n` bytes or the end; false on an error.
bool readAt(int fd, char* buf, size_t n, off_t offset, size_t& got) {
    got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, buf + got, n - got, offset + off_t(got));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (r == 0) {
            break;
        }
        got += size_t(r);
    }
    return true;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

} // namespace

std::string parentPath(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string joinPath(const std::string& a, const std::string& b) {
    if (a.empty()) {
        return b;
    }
    if (a.back() == '/') {
        return a + b;
    }
    return a + "/" + b;
}

bool createDirectories(const std::string& path, mode_t mode) {
    if (path.empty()) {
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    std::string parent = parentPath(path);
    if (parent != path && !createDirectories(parent, mode)) {
        return false;
    }
    if (::mkdir(path.c_str(), mode) != 0) {
        return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    ::chmod(path.c_str(), mode); // the umask must not widen or narrow it
    return true;
}

uid_t currentUser() {
    return ::geteuid();
}

std::optional<std::string_view> readFileAt(int folder, const char* name, std::string& buffer,
                                           const ReadOptions& options) {
    struct stat st {};
    int fd = options.rules ? openChecked(folder, name, O_RDONLY, 0, *options.rules, st)
                           : ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string_view> view;
    if (!options.rules) {
        view = readOpened(fd, buffer, options);
    } else if (!options.refuseLonger || uint64_t(st.st_size) <= options.limit) {
        // Files on disk say their size, so one read takes them whole.
        if (buffer.size() < size_t(st.st_size) + 1 && uint64_t(st.st_size) < options.limit) {
            buffer.resize(size_t(st.st_size) + 1);
        }
        view = readOpened(fd, buffer, options);
    }
    ::close(fd);
    return view;
}

std::optional<std::string_view> readOpened(int fd, std::string& buffer, const ReadOptions& options) {
    // One byte past the limit tells a file of exactly the limit from a longer one.
    const size_t cap = options.limit == SIZE_MAX ? SIZE_MAX : options.limit + 1;
    // Kernel files say 0 or a page for their size and are read in pages.
    if (buffer.size() < std::min<size_t>(4096, cap)) {
        buffer.resize(std::min<size_t>(4096, cap));
    }
    size_t used = 0;
    for (;;) {
        if (used == buffer.size()) {
            if (used >= cap) {
                break;
            }
            buffer.resize(std::min(cap, used * 2));
        }
        ssize_t n = options.fromStart
                        ? ::pread(fd, buffer.data() + used, std::min(buffer.size(), cap) - used, off_t(used))
                        : ::read(fd, buffer.data() + used, std::min(buffer.size(), cap) - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        used += size_t(n);
        if (n == 0 || (options.wholeInOneRead && used < std::min(buffer.size(), cap))) {
            break;
        }
        if (used >= cap) {
            break;
        }
    }
    if (options.refuseLonger && used > options.limit) {
        return std::nullopt;
    }
    return std::string_view(buffer.data(), std::min(used, options.limit));
}

namespace {

std::optional<std::string> readWhole(const std::string& path, const ReadOptions& options) {
    std::string buffer;
    auto view = readFileAt(AT_FDCWD, path.c_str(), buffer, options);
    if (!view) {
        return std::nullopt;
    }
    buffer.resize(view->size());
    return buffer;
}

} // namespace

std::optional<std::string> readFile(const std::string& path, size_t limit) {
    return readWhole(path, {.limit = limit});
}

std::optional<std::string> readRegularFile(const std::string& path, size_t limit, const OpenRules& rules) {
    return readWhole(path, {.limit = limit, .refuseLonger = true, .rules = rules});
}

std::optional<std::vector<std::optional<std::string>>> lastLines(const std::string& path, size_t count,
                                                                 size_t maxLine, const OpenRules& rules) {
    struct stat st {};
    int fd = openChecked(AT_FDCWD, path.c_str(), O_RDONLY, 0, rules, st);
    if (fd < 0) {
        return std::nullopt;
    }
    std::vector<std::optional<std::string>> lines;
    // The line being gathered: `tail` is the part of it read so far, which lies after the current
    // block. Past maxLine only the fact that it is too long is kept.
    std::string tail;
    bool tooLong = false;
    auto prepend = [&](std::string_view part) {
        if (!tooLong && tail.size() + part.size() > maxLine) {
            tooLong = true;
            std::string().swap(tail);
        }
        if (!tooLong) {
            tail.insert(0, part);
        }
    };
    auto finish = [&] {
        if (tooLong) {
            lines.emplace_back(std::nullopt);
        } else if (!tail.empty()) {
            lines.emplace_back(std::move(tail));
        }
        tail.clear();
        tooLong = false;
    };
    // A line known to be too long is one piece wherever it starts, so as the last one needed it
    // ends the walk without its start being looked for.
    auto enough = [&] { return lines.size() >= count || (tooLong && lines.size() + 1 == count); };
    char buf[65536];
    off_t end = st.st_size;
    bool failed = false;
    while (end > 0 && !enough()) {
        size_t n = size_t(std::min<off_t>(end, off_t(sizeof buf)));
        size_t got = 0;
        if (!readAt(fd, buf, n, end - off_t(n), got) || got != n) {
            failed = true;
            break;
        }
        end -= off_t(n);
        std::string_view block(buf, n);
        size_t stop = n;
        while (!enough()) {
            size_t nl = stop == 0 ? std::string_view::npos : block.rfind('\n', stop - 1);
            if (nl == std::string_view::npos) {
                prepend(block.substr(0, stop));
                break;
            }
            prepend(block.substr(nl + 1, stop - nl - 1));
            finish();
            stop = nl;
        }
    }
    // At the start of the file, or at a last piece too long, the gathered line is complete.
    if (!failed && lines.size() < count) {
        finish();
    }
    ::close(fd);
    if (failed) {
        return std::nullopt;
    }
    return lines;
}

FolderState checkPrivateFolder(const std::string& path, mode_t mode, uid_t owner) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? FolderState::missing : FolderState::unusable;
    }
    if (!S_ISDIR(st.st_mode)) {
        return FolderState::unusable;
    }
    if (st.st_uid != owner) {
        return FolderState::foreign;
    }
    if ((st.st_mode & 07777) != mode && ::chmod(path.c_str(), mode) != 0) {
        return FolderState::unusable;
    }
    return FolderState::usable;
}

void removeStaleTemporaries(const std::string& folder, std::chrono::seconds age) {
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        return;
    }
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
        ::close(dfd);
        return;
    }
    const time_t before = ::time(nullptr) - time_t(age.count());
    const uid_t me = currentUser();
    while (auto* e = ::readdir(dir)) {
        if (!isTemporaryName(e->d_name)) {
            continue;
        }
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == me && st.st_mtime <= before) {
            ::unlinkat(dfd, e->d_name, 0);
        }
    }
    ::closedir(dir);
}

namespace {

// A temporary file beside `path` holding the bytes (mkstemp opens it with O_EXCL), synced unless
// `replaceOnly`; its name, or nothing when it could not be made whole.
std::optional<std::string> writeTemporary(const std::string& path, std::string_view bytes, mode_t mode,
                                          Durability durability = Durability::synced) {
    std::string dir = parentPath(path);
    if (!createDirectories(dir)) {
        return std::nullopt;
    }
    std::string base = path.substr(path.find_last_of('/') + 1);
    std::string tmpl = temporaryTemplate(dir, base);
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return std::nullopt;
    }
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) &&
              (durability == Durability::replaceOnly || ::fsync(fd) == 0);
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(name.data());
        return std::nullopt;
    }
    return std::string(name.data());
}

} // namespace

bool writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                         Durability durability) {
    auto temporary = writeTemporary(path, bytes, mode, durability);
    if (!temporary) {
        return false;
    }
    if (::rename(temporary->c_str(), path.c_str()) != 0) {
        ::unlink(temporary->c_str());
        return false;
    }
    return true;
}

namespace {

// The spare is named as the temporaries are, so the sweep of stale ones takes a killed writer's.
constexpr const char* kSpareSuffix = ".spare0";

// A lease break is told by a signal, SIGIO unless another is set, and SIGIO would end the process.
// SIGURG is ignored unless handled, and nothing in this program handles it.
constexpr int kLeaseBreakSignal = SIGURG;

enum class Lease { held, refused, unsupported };

// A write lease on `fd`: granted only while `fd` is the only open description of its file, in any
// process. While held, another open of the file waits until it is given back (or fails, when it
// does not block), so it is held only across the write and the trade of names.
Lease takeLease(int fd) {
    // Every release sets the signal back to SIGIO, so it is set before each lease.
    if (::fcntl(fd, F_SETSIG, kLeaseBreakSignal) != 0) {
        return Lease::unsupported;
    }
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        return errno == EAGAIN || errno == EBUSY ? Lease::refused : Lease::unsupported;
    }
    return Lease::held;
}

void giveBackLease(int fd) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
}

bool pwriteAll(int fd, std::string_view bytes) {
    off_t at = 0;
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(size_t(n));
        at += off_t(n);
    }
    return true;
}

bool isUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

} // namespace

RewrittenFile::RewrittenFile(std::string path, mode_t mode)
    : path_(std::move(path)),
      sparePath_(joinPath(parentPath(path_), "." + path_.substr(path_.find_last_of('/') + 1) + kSpareSuffix)),
      mode_(mode) {}

RewrittenFile::~RewrittenFile() {
    struct stat st {};
    if (spare_.fd >= 0 && ::lstat(sparePath_.c_str(), &st) == 0 && uint64_t(st.st_dev) == spare_.device &&
        uint64_t(st.st_ino) == spare_.inode) {
        ::unlink(sparePath_.c_str());
    }
    drop();
}

void RewrittenFile::drop() {
    for (Held* held : {&current_, &spare_}) {
        if (held->fd >= 0) {
            ::close(held->fd);
        }
        *held = {};
    }
}

RewrittenFile::Held RewrittenFile::createSpare() {
    // Whatever lies at the name (a spare of an earlier run, a file someone put there) is never
    // written through: a new file takes the name.
    ::unlink(sparePath_.c_str());
    Held held;
    held.fd = ::open(sparePath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_);
    struct stat st {};
    if (held.fd >= 0 && (::fchmod(held.fd, mode_) != 0 || ::fstat(held.fd, &st) != 0)) {
        ::close(held.fd);
        ::unlink(sparePath_.c_str());
        held.fd = -1;
    }
    if (held.fd >= 0) {
        held.device = uint64_t(st.st_dev);
        held.inode = uint64_t(st.st_ino);
    }
    return held;
}

bool RewrittenFile::write(std::string_view bytes) {
    if (spare_.fd >= 0) {
        Outcome outcome = writeSpare(bytes);
        if (outcome == Outcome::written) {
            return true;
        }
        pairs_ = pairs_ && outcome != Outcome::unsupported;
        drop();
    }
    if (pairs_ && startPair(bytes)) {
        return true;
    }
    return writeFileAtomically(path_, bytes, mode_, Durability::replaceOnly);
}

RewrittenFile::Outcome RewrittenFile::writeSpare(std::string_view bytes) {
    // Someone else's file at the spare's name, or a second name for ours, is never written through.
    struct stat st {};
    if (::lstat(sparePath_.c_str(), &st) != 0 || uint64_t(st.st_dev) != spare_.device ||
        uint64_t(st.st_ino) != spare_.inode || st.st_nlink != 1) {
        return Outcome::refused;
    }
    // A reader that opened the file before it became the spare reads it whole to the end. The lease
    // stays while the bytes go in: a reader that found the file by its old name before the last
    // trade and opens it only now waits until it is whole again. It is given back before the trade,
    // so the file under the name is never leased.
    switch (takeLease(spare_.fd)) {
    case Lease::held:
        break;
    case Lease::refused:
        return Outcome::refused;
    case Lease::unsupported:
        return Outcome::unsupported;
    }
    bool written = ((st.st_mode & 07777) == mode_ || ::fchmod(spare_.fd, mode_) == 0) &&
                   pwriteAll(spare_.fd, bytes) &&
                   (uint64_t(st.st_size) <= bytes.size() || ::ftruncate(spare_.fd, off_t(bytes.size())) == 0);
    giveBackLease(spare_.fd);
    if (!written) {
        return Outcome::refused;
    }
    if (::renameat2(AT_FDCWD, sparePath_.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE) != 0) {
        return isUnsupported(errno) ? Outcome::unsupported : Outcome::refused;
    }
    std::swap(current_, spare_);
    return Outcome::written;
}

bool RewrittenFile::startPair(std::string_view bytes) {
    Held held = createSpare();
    if (held.fd < 0) {
        return false;
    }
    if (!probed_) {
        // Where a lease is granted in spite of a second open, it cannot keep a reader's file whole.
        probed_ = true;
        int reader = ::open(sparePath_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        Lease withReader = reader >= 0 ? takeLease(held.fd) : Lease::unsupported;
        if (reader >= 0) {
            ::close(reader);
        }
        Lease alone = withReader == Lease::refused ? takeLease(held.fd) : Lease::unsupported;
        if (withReader == Lease::held || alone == Lease::held) {
            giveBackLease(held.fd);
        }
        pairs_ = withReader == Lease::refused && alone == Lease::held;
    }
    if (!writeAll(held.fd, bytes) || ::rename(sparePath_.c_str(), path_.c_str()) != 0) {
        ::close(held.fd);
        ::unlink(sparePath_.c_str());
        return false;
    }
    if (!pairs_) {
        ::close(held.fd);
        return true;
    }
    current_ = held;
    // Without a spare now, the next write tries again.
    spare_ = createSpare();
    if (spare_.fd < 0) {
        drop();
    }
    return true;
}

CreateResult createFileExclusively(const std::string& path, std::string_view bytes, mode_t mode) {
    auto temporary = writeTemporary(path, bytes, mode);
    if (!temporary) {
        return CreateResult::failed;
    }
    int r = ::renameat2(AT_FDCWD, temporary->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (r != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
        // A file system without the flag: a hard link fails just the same on an existing name.
        r = ::link(temporary->c_str(), path.c_str());
        int saved = errno;
        ::unlink(temporary->c_str());
        errno = saved;
    } else if (r != 0) {
        int saved = errno;
        ::unlink(temporary->c_str());
        errno = saved;
    }
    if (r == 0) {
        return CreateResult::created;
    }
    return errno == EEXIST ? CreateResult::exists : CreateResult::failed;
}

bool appendLine(const std::string& path, std::string_view bytes, mode_t mode) {
    struct stat st {};
    int fd = openChecked(AT_FDCWD, path.c_str(), O_RDWR | O_APPEND | O_CREAT, mode, {}, st);
    if (fd < 0) {
        return false;
    }
    std::string data;
    if (st.st_size > 0) {
        char last = 0;
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
            data += '\n';
        }
    }
    data.append(bytes);
    // One write call: O_APPEND places it whole at the end even with other writers.
    ssize_t n;
    do {
        n = ::write(fd, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == ssize_t(data.size());
}

std::optional<std::string> workingFolder() {
    char* text = ::getcwd(nullptr, 0);
    if (!text) {
        return std::nullopt;
    }
    std::string out(text);
    ::free(text);
    return out;
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<FileStamp> fileStamp(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + int64_t(t.tv_nsec); };
    return FileStamp{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size), ns(st.st_mtim),
                     ns(st.st_ctim)};
}

bool removePath(const std::string& path) {
    if (::unlink(path.c_str()) == 0) {
        return true;
    }
    return errno == EISDIR && ::rmdir(path.c_str()) == 0;
}

std::optional<std::string> auxiliaryExecutable(const std::string& name) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return std::nullopt;
    }
    std::string file = joinPath(parentPath(std::string(buf, size_t(n))), name);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(file.c_str(), X_OK) != 0) {
        return std::nullopt;
    }
    return file;
}

std::optional<std::vector<std::string>> folderEntries(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (auto* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

FileLock::FileLock(const std::string& path) {
    createDirectories(parentPath(path));
    struct stat st {};
    fd_ = openChecked(AT_FDCWD, path.c_str(), O_RDWR | O_CREAT, 0600, {}, st);
    if (fd_ < 0) {
        return;
    }
    int r;
    do {
        r = ::flock(fd_, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

} // namespace welmo::platform
