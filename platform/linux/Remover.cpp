#include "platform/Remover.hpp"

#include "platform/OwnedFd.hpp"
#include "platform/Trash.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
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
        // The path is walked first so that a link on it is refused as for a removal; the move
        // itself is the one Trash the uninstaller uses too.
        Parent p;
        struct stat st {};
        if (auto error = reach(path, p, st)) {
            return error;
        }
        try {
            trash()->moveToTrash(path);
        } catch (const std::system_error& e) {
            return describe(e.code().value());
        }
        return std::nullopt;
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
