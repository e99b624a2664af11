#include "platform/Trash.hpp"

#include "platform/Folders.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace welmo::platform {

namespace {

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
std::string mountTop(const std::string& path, dev_t device) {
    std::string top = parentOf(path);
    while (top != "/") {
        std::string up = parentOf(top);
        struct stat st {};
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) {
            break;
        }
        top = up;
    }
    return top;
}

// A folder of this user that is a real folder (not a link) nobody else may write to.
bool isOwnFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void makeOwnFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        fail(errno, "cannot create the Trash folder " + path);
    }
    if (!isOwnFolder(path)) {
        fail(EACCES, "the Trash folder " + path + " is not safe to use");
    }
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
        std::string trash;
        std::string recorded = path; // the Path key: absolute in the home Trash
        if (deviceOf(homeTrash_) == st.st_dev) {
            makeOwnFolders(parentOf(homeTrash_));
            makeOwnFolder(homeTrash_);
            trash = homeTrash_;
        } else {
            // Another mount: only its own ready ".Trash-UID"; the item is never copied across.
            std::string top = mountTop(path, st.st_dev);
            trash = (top == "/" ? "" : top) + "/.Trash-" + std::to_string(::geteuid());
            if (!isOwnFolder(trash)) {
                fail(EXDEV, "no usable Trash folder on the volume of " + path);
            }
            recorded = path.substr(top == "/" ? 1 : top.size() + 1);
        }
        if (path == trash || path.starts_with(trash + "/")) {
            fail(EINVAL, path + " is inside the Trash");
        }
        makeOwnFolder(trash + "/files");
        makeOwnFolder(trash + "/info");

        std::string base = path.substr(path.rfind('/') + 1);
        std::string info =
            "[Trash Info]\nPath=" + percentEncoded(recorded) + "\nDeletionDate=" + localDeletionDate() + "\n";
        for (int n = 1; n < 10000; ++n) {
            std::string name = n == 1 ? base : base + "." + std::to_string(n);
            std::string infoPath = trash + "/info/" + name + ".trashinfo";
            // The info file comes first and exclusively: it reserves the name against other trashers.
            int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST) {
                    continue;
                }
                fail(errno, "cannot write " + infoPath);
            }
            bool written = writeAll(fd, info);
            int closed = ::close(fd);
            if (!written || closed != 0) {
                int code = errno ? errno : EIO;
                ::unlink(infoPath.c_str());
                fail(code, "cannot write " + infoPath);
            }
            std::string target = trash + "/files/" + name;
            if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
                return target;
            }
            int code = errno;
            ::unlink(infoPath.c_str());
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
