/*
 * Linux file helpers: splitting and joining paths, creating folders, reading whole files or their
 * last lines under a size limit, appending lines, checking private folders, and an exclusive lock
 * file. openChecked is the common gate for checked reads, appends and the lock. It can refuse a
 * final symbolic link, and it accepts only a regular file with the required owner, failing
 * otherwise with EPERM. readFileAt picks the buffer size and readOpened runs the read loop;
 * readFile and readRegularFile wrap the two for a path. openOwnFolder walks a relative path one
 * component at a time through folder descriptors and requires each folder to be owned by the
 * effective user.
 */
#include "platform/Files.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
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

// Opens under the rules: O_NONBLOCK so a pipe or device never holds the open, then fstat decides.
int openChecked(int folder, const char* name, int flags, mode_t mode, const OpenRules& rules,
                struct stat& st) {
    // O_NOFOLLOW covers only the last component; links in earlier components are still followed.
    flags |= O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (rules.followLink ? 0 : O_NOFOLLOW);
    int fd = ::openat(folder, name, flags, mode);
    if (fd < 0) {
        return -1;
    }
    // The checks run on the opened descriptor, so they concern the very file that was opened
    // rather than a second lookup of the path.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (rules.owner && st.st_uid != *rules.owner)) {
        ::close(fd);
        // errno is set after close so that close cannot overwrite it; callers see EPERM for a
        // folder, a FIFO or a wrong owner alike.
        errno = EPERM;
        return -1;
    }
    return fd;
}

// pread until `n` bytes or the end; false on an error.
bool readAt(int fd, char* buf, size_t n, off_t offset, size_t& got) {
    got = 0;
    while (got < n) {
        // The offset advances by `got`, so a retry after a short read continues where the last one
        // stopped; at the end `got` may be less than `n`, which still counts as success.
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

} // namespace

// "a/b" gives "a", "a/b/" gives "a/b", "/x" gives "/", and a bare "file" gives ".".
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

// ("", "x") gives "x", ("/", "x") gives "/x" and ("a", "b") gives "a/b".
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
    // stat follows links, so a link to a folder counts as an existing folder.
    if (::stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    std::string parent = parentPath(path);
    // parentPath returns "/" for "/" and "." for ".", which ends the recursion there. For "a/b",
    // "a" is made first, after "." is found to exist.
    if (parent != path && !createDirectories(parent, mode)) {
        return false;
    }
    // Only folders made here are given the mode; folders that already existed along the path keep
    // theirs.
    if (::mkdir(path.c_str(), mode) != 0) {
        // EEXIST means another process made it in the meantime, which is accepted if it is a
        // folder.
        return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    ::chmod(path.c_str(), mode); // the umask must not widen or narrow it
    return true;
}

OwnedFd openOwnFolder(const std::string& base, std::string_view below, bool create, mode_t mode,
                      std::string* stoppedAt) {
    // O_NOFOLLOW on every step means no component may be a symbolic link. Each step also opens
    // relative to the previous descriptor, so renaming a parent path afterwards does not change
    // where the walk goes.
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const uid_t me = currentUser();
    // Opens `name` in `at` (AT_FDCWD for `base`), made first where missing and asked for.
    auto step = [&](int at, const char* name) {
        OwnedFd fd(::openat(at, name, kFlags));
        if (!fd.ok() && errno == ENOENT && create) {
            // For the base, createDirectories also makes any missing parents; only the base itself
            // then goes through the ownership check below.
            const bool made = at == AT_FDCWD ? createDirectories(name, mode) : ::mkdirat(at, name, mode) == 0;
            // EEXIST means another process made the folder first; the open is simply retried.
            if (!made && errno != EEXIST) {
                return OwnedFd();
            }
            fd = OwnedFd(::openat(at, name, kFlags));
            // The umask must not widen or narrow what was made.
            if (fd.ok() && made) {
                ::fchmod(fd.get(), mode);
            }
        }
        struct stat st {};
        // Every step is checked, including the base and folders that already existed; one owned by
        // someone else ends the walk with EPERM.
        if (fd.ok() && (::fstat(fd.get(), &st) != 0 || st.st_uid != me)) {
            fd = OwnedFd();
            errno = EPERM;
        }
        return fd;
    };
    OwnedFd folder = step(AT_FDCWD, base.c_str());
    size_t at = 0;
    size_t reached = 0;
    while (folder.ok() && at < below.size()) {
        // Empty components and "." are skipped, so "a//./b" walks a then b. ".." is refused with
        // EINVAL, which keeps the walk from climbing out of base.
        size_t end = std::min(below.find('/', at), below.size());
        std::string name(below.substr(at, end - at));
        at = end + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            errno = EINVAL;
            return OwnedFd();
        }
        folder = step(folder.get(), name.c_str());
        // `reached` ends at the last component tried. For "a/b/c" failing at b it is 3, so
        // stoppedAt becomes base/a/b; a failure at the base leaves it 0 and names the base.
        reached = end;
    }
    if (!folder.ok() && stoppedAt) {
        // errno is saved because building the path string may change it.
        const int error = errno;
        *stoppedAt = reached == 0 ? base : joinPath(base, std::string(below.substr(0, reached)));
        errno = error;
    }
    return folder;
}

uid_t currentUser() {
    // The effective uid is the one that owns the files and folders this process creates.
    return ::geteuid();
}

std::optional<std::string_view> readFileAt(int folder, const char* name, std::string& buffer,
                                           const ReadOptions& options) {
    struct stat st {};
    // Without rules this is a plain open that follows links and accepts any file type.
    int fd = options.rules ? openChecked(folder, name, O_RDONLY, 0, *options.rules, st)
                           : ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string_view> view;
    // Without rules the size is not trusted, so readOpened grows the buffer. With refuseLonger, a
    // file whose stated size exceeds the limit is refused before any read and the result stays
    // empty.
    if (!options.rules) {
        view = readOpened(fd, buffer, options);
    } else if (!options.refuseLonger || uint64_t(st.st_size) <= options.limit) {
        // Files on disk say their size, so one read takes them whole.
        if (buffer.size() < size_t(st.st_size) + 1 && uint64_t(st.st_size) < options.limit) {
            // The extra byte lets the read after the last one return 0 instead of filling the
            // buffer and doubling it. For a 10000-byte file the buffer is 10001 bytes and the
            // reading takes two calls.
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
            // The buffer grows by doubling, clipped at cap. With limit 10000, cap is 10001 and the
            // sizes go 4096, 8192, 10001.
            buffer.resize(std::min(cap, used * 2));
        }
        // pread at `used` reads from file offset 0 whatever the descriptor's position is; read
        // continues from the current position.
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
        // With wholeInOneRead, a read that does not fill the space offered is taken as the end,
        // which saves the extra call that would return 0.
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
    // Without refuseLonger, longer content is cut to the limit.
    return std::string_view(buffer.data(), std::min(used, options.limit));
}

namespace {

std::optional<std::string> readWhole(const std::string& path, const ReadOptions& options) {
    std::string buffer;
    auto view = readFileAt(AT_FDCWD, path.c_str(), buffer, options);
    if (!view) {
        return std::nullopt;
    }
    // The view starts at the buffer's start, so shrinking the buffer to its size keeps exactly the
    // bytes read.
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

// The file is read backwards in 64 KiB blocks, and lines come out last first. For "a\nbb\n" and
// count 5 the result is ["bb", "a"]: the final newline closes an empty line, and empty lines are
// never kept. A line longer than maxLine comes back as nullopt.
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
            // The swap frees the memory held by the line; further pieces are then ignored until
            // finish.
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
        // A short read means the file shrank since fstat, and the whole call fails.
        if (!readAt(fd, buf, n, end - off_t(n), got) || got != n) {
            failed = true;
            break;
        }
        end -= off_t(n);
        std::string_view block(buf, n);
        size_t stop = n;
        while (!enough()) {
            // `stop` of 0 means the block is used up; the search starts just before the piece
            // already taken.
            size_t nl = stop == 0 ? std::string_view::npos : block.rfind('\n', stop - 1);
            if (nl == std::string_view::npos) {
                // With no newline left, the rest of the block continues a line that began in an
                // earlier block.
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
    // The comparison covers the setuid, setgid and sticky bits too (07777). A folder at 0755 asked
    // to be 0700 is changed, and only a chmod failure makes it unusable.
    if ((st.st_mode & 07777) != mode && ::chmod(path.c_str(), mode) != 0) {
        return FolderState::unusable;
    }
    return FolderState::usable;
}

bool appendLine(const std::string& path, std::string_view bytes, mode_t mode) {
    struct stat st {};
    int fd = openChecked(AT_FDCWD, path.c_str(), O_RDWR | O_APPEND | O_CREAT, mode, {}, st);
    if (fd < 0) {
        return false;
    }
    std::string data;
    // A newline is put first when the file does not end in one, so that `bytes` starts a line of
    // its own; no newline is added after it.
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
    // Success requires the whole data to be written; a partial write counts as failure.
    return n == ssize_t(data.size());
}

std::optional<std::string> workingFolder() {
    // Called with a null buffer and size 0, getcwd allocates the text, which is released with free
    // below.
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
    // lstat makes a dangling link count as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<FileStamp> fileStamp(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + int64_t(t.tv_nsec); };
    // lstat gives the facts of a link itself, not of its target; both times are in nanoseconds.
    return FileStamp{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size), ns(st.st_mtim),
                     ns(st.st_ctim)};
}

bool removePath(const std::string& path) {
    if (::unlink(path.c_str()) == 0) {
        return true;
    }
    // On Linux, unlink of a folder fails with EISDIR; rmdir then removes it only if it is empty.
    return errno == EISDIR && ::rmdir(path.c_str()) == 0;
}

std::optional<std::string> auxiliaryExecutable(const std::string& name) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return std::nullopt;
    }
    // The auxiliary program is looked for beside the running executable, whose path readlink gives
    // without a terminating NUL.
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
    // readdir gives no particular order, so the names are not sorted.
    while (auto* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

// The constructor blocks until an exclusive flock is held. On failure fd_ stays -1 and nothing is
// locked. Since each FileLock opens the file anew, a second FileLock on the same path also waits,
// even within one process.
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
    // Unlocking and closing release the lock for the next waiter.
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

} // namespace welmo::platform
