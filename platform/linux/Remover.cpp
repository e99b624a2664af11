#include "platform/Remover.hpp"

#include "platform/Folders.hpp"
#include "platform/OwnedFd.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo::platform {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

using Fd = platform::OwnedFd;

std::string describe(int error) {
    return std::strerror(error);
}

// The folder holding the path's last component, reached from "/" without following a link, and
// that component's name. Paths with "." or ".." steps or an empty last name are refused.
struct Parent {
    Fd fd;
    std::string name;
    std::optional<std::string> error;
};

Parent openParent(const std::string& path) {
    Parent p;
    if (path.size() < 2 || path.front() != '/') {
        p.error = "not an absolute path";
        return p;
    }
    std::vector<std::string> parts;
    for (size_t i = 1; i <= path.size();) {
        size_t slash = path.find('/', i);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        std::string part = path.substr(i, slash - i);
        if (part.empty() || part == "." || part == "..") {
            p.error = "not a standard path";
            return p;
        }
        parts.push_back(std::move(part));
        i = slash + 1;
    }
    Fd fd(::open("/", kDirFlags));
    for (size_t i = 0; fd.ok() && i + 1 < parts.size(); ++i) {
        fd = Fd(::openat(fd.get(), parts[i].c_str(), kDirFlags));
    }
    if (!fd.ok()) {
        // A link on the way shows as ELOOP or ENOTDIR: either way it is not followed.
        p.error = describe(errno);
        return p;
    }
    p.fd = std::move(fd);
    p.name = parts.back();
    return p;
}

// The names of an open folder; the descriptor stays open for the caller.
std::optional<std::vector<std::string>> namesIn(int dirFd, int* error) {
    int copy = ::dup(dirFd);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        *error = errno;
        if (copy >= 0) {
            ::close(copy);
        }
        return std::nullopt;
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.emplace_back(e->d_name);
        }
    }
    ::closedir(dir);
    return names;
}

// Removes everything inside the open folder, staying on `device`; keeps the first failure.
void emptyFolder(int dirFd, dev_t device, std::optional<std::string>& firstError) {
    auto fail = [&](int error) {
        if (!firstError) {
            firstError = describe(error);
        }
    };
    int error = 0;
    auto names = namesIn(dirFd, &error);
    if (!names) {
        fail(error);
        return;
    }
    for (const auto& name : *names) {
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                fail(errno);
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != device) {
                fail(EXDEV); // a mount inside the tree: not entered
                continue;
            }
            Fd child(::openat(dirFd, name.c_str(), kDirFlags));
            if (!child.ok()) {
                fail(errno);
                continue;
            }
            emptyFolder(child.get(), device, firstError);
        }
        if (::unlinkat(dirFd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
            fail(errno);
        }
    }
}

std::string percentEncoded(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-_.~", c)) {
            out += char(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

bool makeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// The folder and any missing parents, each new one private.
bool makeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (!makeFolder(path.substr(0, slash))) {
            return false;
        }
    }
    return makeFolder(path);
}

// The top of the mount holding the path: the last parent on the same device.
std::string mountTop(const std::string& path, dev_t device) {
    std::string top = path;
    while (top.size() > 1) {
        std::string up = top.substr(0, top.rfind('/'));
        if (up.empty()) {
            up = "/";
        }
        struct stat st {};
        if (::lstat(up.c_str(), &st) != 0 || st.st_dev != device) {
            break;
        }
        top = up;
    }
    return top;
}

// The Trash folder for an item on `device`: the home Trash when it lies on that device, else
// "$topdir/.Trash-$uid" of the item's mount.
std::string trashFor(const std::string& path, dev_t device) {
    std::string home = folders()->applicationSupport() + "/Trash";
    // The home Trash may not exist yet: its nearest existing folder tells its device.
    std::string existing = folders()->applicationSupport();
    struct stat st {};
    while (::stat(existing.c_str(), &st) != 0 && existing.size() > 1) {
        existing = existing.substr(0, std::max<size_t>(existing.rfind('/'), 1));
    }
    if (st.st_dev == device) {
        return home;
    }
    std::string top = mountTop(path, device);
    return (top == "/" ? "" : top) + "/.Trash-" + std::to_string(::getuid());
}

// The item at the path, described without following it; the error when it cannot be reached.
std::optional<std::string> reach(const std::string& path, Parent& p, struct stat& st) {
    p = openParent(path);
    if (p.error) {
        return p.error;
    }
    if (::fstatat(p.fd.get(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return describe(errno);
    }
    return std::nullopt;
}

class LinuxRemover final : public Remover {
  public:
    std::optional<std::string> removeTree(const std::string& path) const override {
        Parent p;
        struct stat st {};
        if (auto error = reach(path, p, st)) {
            return error;
        }
        std::optional<std::string> firstError;
        if (S_ISDIR(st.st_mode)) {
            Fd dir(::openat(p.fd.get(), p.name.c_str(), kDirFlags));
            if (!dir.ok()) {
                return describe(errno);
            }
            emptyFolder(dir.get(), st.st_dev, firstError);
        }
        if (::unlinkat(p.fd.get(), p.name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
            !firstError) {
            firstError = describe(errno);
        }
        return firstError;
    }

    FolderListing list(const std::string& folder) const override {
        FolderListing out;
        Parent p = openParent(folder);
        if (p.error) {
            out.error = p.error;
            return out;
        }
        Fd dir(::openat(p.fd.get(), p.name.c_str(), kDirFlags));
        int error = errno;
        if (!dir.ok()) {
            out.error = describe(error);
            return out;
        }
        auto names = namesIn(dir.get(), &error);
        if (!names) {
            out.error = describe(error);
            return out;
        }
        out.names = std::move(*names);
        return out;
    }

    std::optional<std::string> moveToTrash(const std::string& path) const override {
        Parent p;
        struct stat st {};
        if (auto error = reach(path, p, st)) {
            return error;
        }
        std::string trash = trashFor(path, st.st_dev);
        if (!makeFolders(trash + "/files") || !makeFolder(trash + "/info")) {
            return describe(errno);
        }
        Fd files(::open((trash + "/files").c_str(), kDirFlags));
        if (!files.ok()) {
            return describe(errno);
        }
        char date[32] = {};
        std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
        std::string info = "[Trash Info]\nPath=" + percentEncoded(path) + "\nDeletionDate=" + date + "\n";
        // The info file is made first and exclusively: it reserves the name in the Trash.
        for (int n = 1; n < 10000; ++n) {
            std::string name = n == 1 ? p.name : p.name + "." + std::to_string(n);
            std::string infoPath = trash + "/info/" + name + ".trashinfo";
            int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST) {
                    continue;
                }
                return describe(errno);
            }
            bool written = ::write(fd, info.data(), info.size()) == ssize_t(info.size());
            ::close(fd);
            if (written && ::renameat(p.fd.get(), p.name.c_str(), files.get(), name.c_str()) == 0) {
                return std::nullopt;
            }
            int error = written ? errno : EIO;
            ::unlink(infoPath.c_str());
            if (error != EEXIST && error != ENOTEMPTY) {
                return describe(error);
            }
        }
        return describe(EEXIST);
    }
};

} // namespace

std::shared_ptr<const Remover> makeLinuxRemover() {
    return std::make_shared<LinuxRemover>();
}

Slot<const Remover>& removerSlot() {
    static auto& slot = *new Slot<const Remover>([] { return makeLinuxRemover(); });
    return slot;
}

} // namespace welmo::platform
