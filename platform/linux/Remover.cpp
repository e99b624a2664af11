#include "platform/Remover.hpp"

#include "platform/OwnedFd.hpp"
#include "platform/Trash.hpp"

#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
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
    ino_t inode = 0;
};

bool where(int dirFd, const char* name, int flags, Where& w) {
    struct statx sx {};
    if (::statx(dirFd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) != 0) {
        return false;
    }
    w.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    w.mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
    w.mountTop =
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    w.mode = mode_t(sx.stx_mode);
    w.inode = ino_t(sx.stx_ino);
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

// Folders held open at once by one removal, whatever its depth.
constexpr size_t kHeldFolders = 32;
// Items left in place (failed or mounts) that one removal remembers, so that a listing read again
// skips them; past this many it stops: its first failure is told already.
constexpr size_t kMostLeft = 65536;

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const Identity&) const = default;
};

Identity identityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// A folder being emptied: its listing, and its name in the folder above (empty when not known).
struct HeldFolder {
    Dir dir;
    std::string name;
};

// Removes everything inside the open folder `path`, staying on the folder's own mount; keeps the
// first failure. A mount point inside is neither entered nor removed. It goes down and back up
// without recursion and holds at most kHeldFolders folders open: one it let go of is reached again
// through ".." of its child, and must then be the very folder it left (device and inode), else the
// removal stops. What it keeps per level below the held ones is that identity, 16 bytes.
void emptyFolder(int topFd, const std::string& path, const Where& folder,
                 std::optional<std::string>& firstError) {
    auto fail = [&](std::string text) {
        if (!firstError) {
            firstError = std::move(text);
        }
    };
    std::vector<Identity> levels; // every level from the top, the current one last
    std::deque<HeldFolder> held;  // the deepest levels, the current one last
    std::set<Identity> left;
    // The path of an entry of the current folder, for the failure's text; levels let go of show as "…".
    auto entryPath = [&](const std::string& name) {
        std::string out = path;
        size_t known = held.size() - 1; // the current level's own name is held.back().name
        if (levels.size() - 1 > known) {
            out += "/…";
        }
        for (size_t i = held.size() - known; i < held.size(); ++i) {
            out += "/" + held[i].name;
        }
        return out + "/" + name;
    };
    auto leave = [&](Identity id) {
        left.insert(id);
        return left.size() <= kMostLeft;
    };

    int copy = ::fcntl(topFd, F_DUPFD_CLOEXEC, 0);
    struct stat st {};
    Dir top(copy >= 0 ? ::fdopendir(copy) : nullptr);
    if (!top || ::fstat(::dirfd(top.get()), &st) != 0) {
        if (copy >= 0 && !top) {
            ::close(copy);
        }
        fail(describe(errno));
        return;
    }
    // The caller's descriptor may have been read from already.
    ::rewinddir(top.get());
    levels.push_back(identityOf(st));
    held.push_back({std::move(top), ""});

    while (!held.empty()) {
        DIR* dir = held.back().dir.get();
        int dirFd = ::dirfd(dir);
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) {
                fail(describe(errno));
            }
            if (levels.size() == 1) {
                return;
            }
            // Back up: to the folder above, held or reached again through "..".
            HeldFolder child = std::move(held.back());
            held.pop_back();
            Identity childID = levels.back();
            levels.pop_back();
            std::string childName = std::move(child.name);
            if (held.empty()) {
                int up = ::openat(::dirfd(child.dir.get()), "..", kDirFlags);
                struct stat upStat {};
                if (up < 0 || ::fstat(up, &upStat) != 0 || identityOf(upStat) != levels.back()) {
                    if (up >= 0) {
                        ::close(up);
                    }
                    fail(path + ": moved while it was being removed");
                    return;
                }
                Dir parent(::fdopendir(up));
                if (!parent) {
                    ::close(up);
                    fail(describe(errno));
                    return;
                }
                // Its listing starts again; the child's name is found by its identity.
                while (dirent* p = ::readdir(parent.get())) {
                    struct stat ps {};
                    if (p->d_ino == childID.inode &&
                        ::fstatat(up, p->d_name, &ps, AT_SYMLINK_NOFOLLOW) == 0 &&
                        identityOf(ps) == childID) {
                        childName = p->d_name;
                        break;
                    }
                }
                ::rewinddir(parent.get());
                held.push_back({std::move(parent), ""});
                // Its own name in the folder above is not known: reached from there again, it is
                // taken by its identity as this one was.
            }
            child.dir.reset();
            int parentFd = ::dirfd(held.back().dir.get());
            if (childName.empty() || ::unlinkat(parentFd, childName.c_str(), AT_REMOVEDIR) != 0) {
                if (childName.empty() || errno != ENOENT) {
                    fail(describe(childName.empty() ? ENOENT : errno));
                    if (!leave(childID)) {
                        return;
                    }
                }
            }
            continue;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
            continue;
        }
        std::string name = e->d_name;
        Where w;
        if (!where(dirFd, name.c_str(), 0, w)) {
            if (errno != ENOENT) {
                fail(describe(errno));
            }
            continue;
        }
        Identity id{w.device, w.inode};
        if (left.count(id)) {
            continue;
        }
        if (crosses(w, folder)) {
            fail(holdsMount(entryPath(name)));
            if (!leave(id)) {
                return;
            }
            continue;
        }
        if (S_ISDIR(w.mode)) {
            int childFd = ::openat(dirFd, name.c_str(), kDirFlags);
            Where opened;
            if (childFd < 0) {
                fail(describe(errno));
            } else if (!whereOpen(childFd, opened) || crosses(opened, folder)) {
                // Mounted on meanwhile: what was opened is the top of that mount.
                fail(holdsMount(entryPath(name)));
            } else if (Dir child(::fdopendir(childFd)); child) {
                levels.push_back({opened.device, opened.inode});
                held.push_back({std::move(child), std::move(name)});
                if (held.size() > kHeldFolders) {
                    held.pop_front();
                }
                continue;
            } else {
                fail(describe(errno));
            }
            if (childFd >= 0) {
                ::close(childFd);
            }
            if (!leave(id)) {
                return;
            }
            continue;
        }
        if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            fail(describe(errno));
            if (!leave(id)) {
                return;
            }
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
