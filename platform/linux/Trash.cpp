#include "platform/Trash.hpp"

#include "platform/Folders.hpp"
#include "platform/OwnedFd.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace welmo::platform {

namespace {

using Fd = OwnedFd;

[[noreturn]] void fail(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The device of the path, or of its nearest existing folder when it does not exist yet.
dev_t deviceOf(std::string path) {
    struct stat st {};
    while (::stat(path.c_str(), &st) != 0) {
        if (path == "/") {
            return 0;
        }
        path = parentOf(path);
    }
    return st.st_dev;
}

// The top folder of the mount holding the path: the highest folder above it on the same device.
// Nothing when the item is itself the top of its mount.
std::optional<std::string> mountTop(const std::string& path, dev_t device) {
    std::string top = parentOf(path);
    struct stat st {};
    if (::stat(top.c_str(), &st) != 0 || st.st_dev != device) {
        return std::nullopt;
    }
    while (top != "/") {
        std::string up = parentOf(top);
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) {
            break;
        }
        top = up;
    }
    return top;
}

// A real folder (not a link) of this user that nobody else may write to.
bool isOwn(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isOwnFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && isOwn(st);
}

// The folder `name` in the open folder `at`, opened without following a link and, when `make` is
// set and it is missing, made with mode 0700 first. It must be the user's own folder that nobody
// else may write to; otherwise no descriptor, with errno telling why.
Fd ownFolder(int at, const std::string& name, bool make) {
    bool made = make && ::mkdirat(at, name.c_str(), 0700) == 0;
    if (make && !made && errno != EEXIST) {
        return Fd();
    }
    Fd fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
        return fd;
    }
    struct stat st {};
    if (made) {
        ::fchmod(fd.get(), 0700); // whatever the umask
    }
    if (::fstat(fd.get(), &st) != 0) {
        return Fd();
    }
    if (!isOwn(st)) {
        errno = EACCES;
        return Fd();
    }
    return fd;
}

void makeOwnFolders(const std::string& path) {
    if (path != "/" && !isOwnFolder(path)) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            makeOwnFolders(parentOf(path));
            if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
                fail(errno, "cannot create the Trash folder " + path);
            }
        }
    }
}

// The Trash folder of this user on the mount whose top is open as `topFd`: "UID" in the
// administrator's shared ".Trash" when that is a real folder with the sticky bit, else
// ".Trash-UID", each made when missing. Its path goes to `path`.
Fd mountTrash(int topFd, const std::string& top, std::string& path) {
    const std::string uid = std::to_string(::geteuid());
    const std::string base = top == "/" ? "" : top;
    struct stat st {};
    if (::fstatat(topFd, ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX)) {
        Fd shared(::openat(topFd, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        if (shared.ok() && ::fstat(shared.get(), &opened) == 0 && (opened.st_mode & S_ISVTX)) {
            if (Fd fd = ownFolder(shared.get(), uid, true); fd.ok()) {
                path = base + "/.Trash/" + uid;
                return fd;
            }
        }
    }
    // No shared Trash, one that fails its checks, or no folder of ours in it.
    path = base + "/.Trash-" + uid;
    return ownFolder(topFd, ".Trash-" + uid, true);
}

// Percent-encodes everything but the unreserved characters and "/", as file URLs write paths.
std::string percentEncoded(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("/-_.~").find(char(c)) != std::string_view::npos;
        if (keep) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string localDeletionDate() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The longest name a file may have in the Trash: its info file adds ".trashinfo" to it, and both
// must fit the file systems' 255 bytes.
constexpr size_t kMaxTrashedName = 255 - std::string_view(".trashinfo").size();
// An ending up to this long, after the last dot, is kept on a shortened name.
constexpr size_t kMaxKeptExtension = 16;

// The bytes of `text` up to `limit`, never cut inside a UTF-8 sequence.
std::string_view headOf(std::string_view text, size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// The name the item takes in the Trash, try `n` (from 1) of finding a free one: the item's own
// name, with ".n" from the second try. A name too long for its info file is shortened: its head,
// "~" and a digest of the whole name (so that two long names with one head differ), the try's
// number, and its extension; the original path stays whole in the info file, where a restore
// reads it.
std::string trashedName(std::string_view base, int n) {
    std::string tail = n == 1 ? "" : "." + std::to_string(n);
    if (base.size() + tail.size() <= kMaxTrashedName) {
        return std::string(base) + tail;
    }
    std::string_view extension;
    size_t dot = base.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && base.size() - dot > 1 &&
        base.size() - dot <= kMaxKeptExtension) {
        extension = base.substr(dot);
    }
    uint32_t digest = 2166136261u; // FNV-1a
    for (unsigned char c : base) {
        digest = (digest ^ c) * 16777619u;
    }
    char mark[16];
    std::snprintf(mark, sizeof mark, "~%08x", digest);
    size_t room = kMaxTrashedName - std::string_view(mark).size() - tail.size() - extension.size();
    std::string name(headOf(base.substr(0, base.size() - extension.size()), room));
    return name + mark + tail + std::string(extension);
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += size_t(n);
    }
    return true;
}

class LinuxTrash final : public Trash {
  public:
    explicit LinuxTrash(std::string homeTrash) : homeTrash_(std::move(homeTrash)) {}

    std::string moveToTrash(const std::string& path) const override {
        if (path.empty() || path.front() != '/') {
            fail(EINVAL, path + ": not an absolute path");
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            fail(errno, "cannot move " + path + " to the Trash");
        }
        // A file on an overlay whose layers lie on two file systems shows its layer's device; the
        // folder holding it tells the mount's. A wrong guess only fails the rename.
        dev_t device = st.st_dev;
        if (struct stat folder{}; !S_ISDIR(st.st_mode) && ::stat(parentOf(path).c_str(), &folder) == 0) {
            device = folder.st_dev;
        }
        std::string trash;
        std::string recorded = path; // the Path key: absolute in the home Trash
        Fd trashFd;
        if (deviceOf(homeTrash_) == device) {
            makeOwnFolders(parentOf(homeTrash_));
            trashFd = ownFolder(AT_FDCWD, homeTrash_, true);
            if (!trashFd.ok()) {
                fail(errno, "the Trash folder " + homeTrash_ + " is not safe to use");
            }
            trash = homeTrash_;
        } else {
            // Another mount: its own Trash at its top, made when missing; the item is never copied
            // across.
            auto top = mountTop(path, device);
            if (!top) {
                fail(EBUSY, path + " is a mount point");
            }
            Fd topFd(::open(top->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat topStat {};
            if (!topFd.ok() || ::fstat(topFd.get(), &topStat) != 0 || topStat.st_dev != device) {
                fail(topFd.ok() ? EXDEV : errno, "cannot open the top of the volume of " + path);
            }
            trashFd = mountTrash(topFd.get(), *top, trash);
            if (!trashFd.ok()) {
                fail(errno, "no usable Trash folder on the volume of " + path + " (" + trash + ")");
            }
            recorded = path.substr(*top == "/" ? 1 : top->size() + 1);
        }
        if (path == trash || path.starts_with(trash + "/")) {
            fail(EINVAL, path + " is inside the Trash");
        }
        Fd files = ownFolder(trashFd.get(), "files", true);
        if (!files.ok()) {
            fail(errno, "the Trash folder " + trash + "/files is not safe to use");
        }
        Fd infos = ownFolder(trashFd.get(), "info", true);
        if (!infos.ok()) {
            fail(errno, "the Trash folder " + trash + "/info is not safe to use");
        }

        std::string base = path.substr(path.rfind('/') + 1);
        std::string info =
            "[Trash Info]\nPath=" + percentEncoded(recorded) + "\nDeletionDate=" + localDeletionDate() + "\n";
        for (int n = 1; n < 10000; ++n) {
            std::string name = trashedName(base, n);
            std::string infoName = name + ".trashinfo";
            // The info file comes first and exclusively: it reserves the name against other trashers.
            int fd = ::openat(infos.get(), infoName.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST) {
                    continue;
                }
                fail(errno, "cannot write " + trash + "/info/" + infoName);
            }
            bool written = writeAll(fd, info);
            int closed = ::close(fd);
            if (!written || closed != 0) {
                int code = errno ? errno : EIO;
                ::unlinkat(infos.get(), infoName.c_str(), 0);
                fail(code, "cannot write " + trash + "/info/" + infoName);
            }
            if (::renameat2(AT_FDCWD, path.c_str(), files.get(), name.c_str(), RENAME_NOREPLACE) == 0) {
                return trash + "/files/" + name;
            }
            int code = errno;
            ::unlinkat(infos.get(), infoName.c_str(), 0);
            if (code == EEXIST) {
                continue; // a stray copy without its info file keeps its name
            }
            fail(code, "cannot move " + path + " to the Trash");
        }
        fail(EEXIST, "no free name in the Trash for " + path);
    }

  private:
    std::string homeTrash_;
};

} // namespace

namespace {

// Follows the data folder, which tests may move, at every call.
class DataFolderTrash final : public Trash {
  public:
    std::string moveToTrash(const std::string& path) const override {
        return makeLinuxTrash(folders()->applicationSupport() + "/Trash")->moveToTrash(path);
    }
};

} // namespace

Slot<const Trash>& trashSlot() {
    static auto& slot = *new Slot<const Trash>(
        []() -> std::shared_ptr<const Trash> { return std::make_shared<DataFolderTrash>(); });
    return slot;
}

std::shared_ptr<const Trash> makeLinuxTrash(std::string homeTrash) {
    return std::make_shared<LinuxTrash>(std::move(homeTrash));
}

} // namespace welmo::platform
