#include "platform/Remover.hpp"

#include "platform/OwnedFd.hpp"
#include "platform/Trash.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// Where an item lies: its device and, where the kernel tells them, its mount and whether it is
// the top of one. A bind mount of a folder of the same file system shares the device, so the
// device alone does not tell every mount point.
struct Where {
    dev_t device = 0;
    uint64_t mount = 0; // 0 when the kernel gives no mount id
    bool mountTop = false;
    mode_t mode = 0;
};

bool where(int dirFd, const char* name, int flags, Where& w) {
    struct statx sx {};
    if (::statx(dirFd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &sx) !=
        0) {
        return false;
    }
    w.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    w.mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
    w.mountTop =
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    w.mode = mode_t(sx.stx_mode);
    return true;
}

bool whereOpen(int fd, Where& w) {
    return where(fd, "", AT_EMPTY_PATH, w);
}

// The item is on another mount than the folder that holds it, or is the top of a mount itself.
// Where the kernel tells mounts, a file's device alone proves nothing: on an overlay whose layers
// lie on two file systems each file shows its own layer's device. A folder with a device of its
// own (a btrfs subvolume, say) is still not entered.
bool crosses(const Where& item, const Where& folder) {
    if (item.mountTop) {
        return true;
    }
    if (item.mount != 0 && folder.mount != 0) {
        return item.mount != folder.mount || (S_ISDIR(item.mode) && item.device != folder.device);
    }
    return item.device != folder.device;
}

std::string holdsMount(const std::string& mountPoint) {
    return "holds a mount point, left alone: " + mountPoint;
}

// Removes everything inside the open folder `path`, staying on the folder's own mount; keeps the
// first failure. A mount point inside is neither entered nor removed.
void emptyFolder(int dirFd, const std::string& path, const Where& folder,
                 std::optional<std::string>& firstError) {
    auto fail = [&](std::string text) {
        if (!firstError) {
            firstError = std::move(text);
        }
    };
    int error = 0;
    auto names = namesIn(dirFd, &error);
    if (!names) {
        fail(describe(error));
        return;
    }
    for (const auto& name : *names) {
        std::string entry = path + "/" + name;
        Where w;
        if (!where(dirFd, name.c_str(), 0, w)) {
            if (errno != ENOENT) {
                fail(describe(errno));
            }
            continue;
        }
        if (crosses(w, folder)) {
            fail(holdsMount(entry));
            continue;
        }
        if (S_ISDIR(w.mode)) {
            Fd child(::openat(dirFd, name.c_str(), kDirFlags));
            if (!child.ok()) {
                fail(describe(errno));
                continue;
            }
            // Mounted on meanwhile: what was opened is the top of that mount.
            Where opened;
            if (!whereOpen(child.get(), opened) || crosses(opened, folder)) {
                fail(holdsMount(entry));
                continue;
            }
            emptyFolder(child.get(), entry, folder, firstError);
        }
        if (::unlinkat(dirFd, name.c_str(), S_ISDIR(w.mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
            fail(describe(errno));
        }
    }
}

// The item at the path and the folder holding it, described without following a link; the error
// when the item cannot be reached.
struct Reached {
    Parent parent;
    Where item;
    Where folder;
};

std::optional<std::string> reach(const std::string& path, Reached& r) {
    r.parent = openParent(path);
    if (r.parent.error) {
        return r.parent.error;
    }
    if (!where(r.parent.fd.get(), r.parent.name.c_str(), 0, r.item) ||
        !whereOpen(r.parent.fd.get(), r.folder)) {
        return describe(errno);
    }
    return std::nullopt;
}

class LinuxRemover final : public Remover {
  public:
    std::optional<std::string> removeTree(const std::string& path) const override {
        Reached r;
        if (auto error = reach(path, r)) {
            return error;
        }
        // The mount to stay on is the one of the folder holding the item, never the item's own.
        if (crosses(r.item, r.folder)) {
            return kMountPointLeftAlone;
        }
        const Parent& p = r.parent;
        bool folder = S_ISDIR(r.item.mode);
        std::optional<std::string> firstError;
        if (folder) {
            Fd dir(::openat(p.fd.get(), p.name.c_str(), kDirFlags));
            if (!dir.ok()) {
                return describe(errno);
            }
            Where opened;
            if (!whereOpen(dir.get(), opened) || crosses(opened, r.folder)) {
                return kMountPointLeftAlone;
            }
            emptyFolder(dir.get(), path, r.folder, firstError);
        }
        if (::unlinkat(p.fd.get(), p.name.c_str(), folder ? AT_REMOVEDIR : 0) != 0 && !firstError) {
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
        Reached r;
        if (auto error = reach(path, r)) {
            return error;
        }
        if (crosses(r.item, r.folder)) {
            return kMountPointLeftAlone;
        }
        try {
            trash()->moveToTrash(path);
        } catch (const std::system_error& e) {
            return describe(e.code().value());
        }
        return std::nullopt;
    }

    bool isMountPoint(const std::string& path) const override {
        Reached r;
        return !reach(path, r) && crosses(r.item, r.folder);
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
