// Whole-file writes: through a temporary file that takes the name, or a kept pair of files that
// trade names; the sweep of temporaries a killed writer left.

#include "platform/Files.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace welmo::platform {

namespace {

// The temporary name of an atomic write of "x": ".x." and six letters or digits (mkstemp's).
constexpr size_t kTempSuffix = 6;

bool isTemporaryName(std::string_view name) {
    if (name.size() < 3 + kTempSuffix || name[0] != '.' || name[name.size() - kTempSuffix - 1] != '.') {
        return false;
    }
    return std::all_of(name.end() - kTempSuffix, name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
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

// A temporary file in the open folder `folder` holding the bytes, made with O_EXCL, named as
// mkstemp would name it (so the sweep knows it), synced unless `replaceOnly`; its name, or nothing
// with errno set when it could not be made whole.
std::optional<std::string> writeTemporaryAt(int folder, const std::string& name, std::string_view bytes,
                                            mode_t mode, Durability durability) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = "." + name + ".";
        for (size_t i = 0; i < kTempSuffix; ++i) {
            temporary.push_back(kLetters[random() % (sizeof kLetters - 1)]);
        }
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            return std::nullopt;
        }
    }
    if (fd < 0) {
        return std::nullopt;
    }
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) &&
              (durability == Durability::replaceOnly || ::fsync(fd) == 0);
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlinkat(folder, temporary.c_str(), 0);
        errno = error;
        return std::nullopt;
    }
    return temporary;
}

// The folder of `path`, made when missing, and the file's name in it.
std::optional<std::pair<OwnedFd, std::string>> folderOf(const std::string& path) {
    std::string dir = parentPath(path);
    if (!createDirectories(dir)) {
        return std::nullopt;
    }
    OwnedFd folder(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.ok()) {
        return std::nullopt;
    }
    return std::pair{std::move(folder), path.substr(path.find_last_of('/') + 1)};
}

} // namespace

bool writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                         Durability durability) {
    auto folder = folderOf(path);
    return folder && writeFileAtomicallyAt(folder->first.get(), folder->second, bytes, mode, durability);
}

bool writeFileAtomicallyAt(int folder, const std::string& name, std::string_view bytes, mode_t mode,
                           Durability durability) {
    auto temporary = writeTemporaryAt(folder, name, bytes, mode, durability);
    if (!temporary) {
        return false;
    }
    if (::renameat(folder, temporary->c_str(), folder, name.c_str()) != 0) {
        int error = errno;
        ::unlinkat(folder, temporary->c_str(), 0);
        errno = error;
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
    auto folder = folderOf(path);
    auto temporary =
        folder ? writeTemporaryAt(folder->first.get(), folder->second, bytes, mode, Durability::synced)
               : std::nullopt;
    if (!temporary) {
        return CreateResult::failed;
    }
    const int at = folder->first.get();
    const char* name = folder->second.c_str();
    int r = ::renameat2(at, temporary->c_str(), at, name, RENAME_NOREPLACE);
    if (r != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
        // A file system without the flag: a hard link fails just the same on an existing name.
        r = ::linkat(at, temporary->c_str(), at, name, 0);
        int saved = errno;
        ::unlinkat(at, temporary->c_str(), 0);
        errno = saved;
    } else if (r != 0) {
        int saved = errno;
        ::unlinkat(at, temporary->c_str(), 0);
        errno = saved;
    }
    if (r == 0) {
        return CreateResult::created;
    }
    return errno == EEXIST ? CreateResult::exists : CreateResult::failed;
}

} // namespace welmo::platform
