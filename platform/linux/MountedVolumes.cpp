#include "platform/Files.hpp"
#include "platform/linux/SystemInfoParts.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace welmo::platform::linuxsys {

namespace {

// Mount points are written with octal escapes for space, tab, newline and backslash.
std::string unescapeOctal(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit((unsigned char)s[i + 1]) &&
            std::isdigit((unsigned char)s[i + 2]) && std::isdigit((unsigned char)s[i + 3])) {
            out.push_back(char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// udev writes labels with "\x20"-style escapes.
std::string unescapeHex(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit((unsigned char)s[i + 2]) &&
            std::isxdigit((unsigned char)s[i + 3])) {
            unsigned v = 0;
            std::from_chars(s.data() + i + 2, s.data() + i + 4, v, 16);
            out.push_back(char(v));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::vector<std::string_view> splitSpaces(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
        size_t start = i;
        while (i < line.size() && line[i] != ' ') {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

// FUSE is left out: the listing admits only block-device sources, and there it is a local disk
// (ntfs-3g, exfat-fuse), while sshfs and friends never reach this far.
bool isNetworkFileSystem(unsigned long magic) {
    switch (magic) {
    case 0x6969:     // NFS
    case 0x517B:     // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x00C36400: // Ceph
    case 0x5346414F: // AFS
    case 0x01021997: // 9P
    case 0x73757245: // Coda
    case 0x564C:     // NCP
        return true;
    default:
        return false;
    }
}

// The file system's usual name; nothing for one this table does not know.
std::optional<std::string> formatName(unsigned long magic) {
    switch (magic) {
    case 0xEF53:
        return "ext4"; // ext2 and ext3 share the magic; ext4 is what the installers make
    case 0x9123683E:
        return "btrfs";
    case 0x58465342:
        return "xfs";
    case 0xF2F52010:
        return "f2fs";
    case 0x2FC12FC1:
        return "zfs";
    case 0xCA451A4E:
        return "bcachefs";
    case 0x4D44:
        return "vfat";
    case 0x2011BAB0:
        return "exfat";
    case 0x5346544E:
        return "ntfs";
    case 0x65735546:
        return "fuseblk";
    case 0x01021994:
        return "tmpfs";
    case 0x794C7630:
        return "overlay";
    case 0x9660:
        return "iso9660";
    case 0x482B:
        return "hfsplus";
    default:
        return std::nullopt;
    }
}

// Boot and firmware partitions are the system's own, like hidden volumes elsewhere.
bool isHiddenMount(const std::string& mountPoint) {
    return mountPoint == "/boot" || mountPoint.rfind("/boot/", 0) == 0 || mountPoint == "/efi";
}

std::vector<std::string> volumePathsOf(std::string_view text) {
    std::vector<std::string> out;
    std::set<std::string> devices;
    for (size_t at = 0; at < text.size();) {
        size_t eol = std::min(text.find('\n', at), text.size());
        auto f = splitSpaces(text.substr(at, eol - at));
        at = eol + 1;
        auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
        if (f.size() < 6 || dash == f.end() || f.end() - dash < 3) {
            continue;
        }
        std::string device(f[2]);
        std::string rootOfMount = unescapeOctal(f[3]);
        std::string mountPoint = unescapeOctal(f[4]);
        std::string source = unescapeOctal(dash[2]);
        // Only file systems on block devices; pseudo, memory and network ones have no /dev source.
        if (source.rfind("/dev/", 0) != 0 || isHiddenMount(mountPoint)) {
            continue;
        }
        // A bind mount of a folder or file shows a volume again under another name.
        if (rootOfMount != "/" && mountPoint != "/") {
            continue;
        }
        if (!devices.insert(device).second) {
            continue;
        }
        out.push_back(mountPoint);
    }
    return out;
}

} // namespace

MountedVolumes::~MountedVolumes() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The kernel flags a change to a reader that polls its open mountinfo, and a stand-in file under
// another root shows it in its times.
std::optional<std::vector<std::string>> MountedVolumes::paths() {
    std::lock_guard lock(mutex_);
    if (paths_ && !mountTableChanged()) {
        return paths_;
    }
    paths_.reset();
    labels_.clear();
    // Opened afresh: the kernel flags changes made after the open, and a stand-in file may
    // have been replaced by another one.
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = ::open((root_ + "/proc/self/mountinfo").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        return std::nullopt;
    }
    struct statfs fs {};
    constexpr unsigned long kProcMagic = 0x9FA0;
    fromKernel_ = ::fstatfs(fd_, &fs) == 0 && (unsigned long)(fs.f_type) == kProcMagic;
    mountTableChanged(); // the stand-in file's times as of this read
    std::string buffer;
    auto text = readOpened(fd_, buffer, {.limit = 4 * 1024 * 1024});
    if (!text) {
        ::close(fd_);
        fd_ = -1;
        return std::nullopt;
    }
    paths_ = volumePathsOf(*text);
    return paths_;
}

// One statfs gives the sizes, the kind and the mount flags; the label is looked up once per
// volume while the mount table stays as it is.
std::optional<VolumeValues> MountedVolumes::values(const std::string& path) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) {
        return std::nullopt;
    }
    VolumeValues v;
    uint64_t unit = fs.f_frsize ? uint64_t(fs.f_frsize) : uint64_t(fs.f_bsize);
    v.totalCapacity = int64_t(uint64_t(fs.f_blocks) * unit);
    v.availableCapacityForImportantUsage = int64_t(uint64_t(fs.f_bavail) * unit);
    // Nothing here is purgeable on the system's behalf: what is available is available.
    v.availableCapacity = v.availableCapacityForImportantUsage;
    v.localizedFormatDescription = formatName((unsigned long)(fs.f_type));
    // Kernels before 2.6.36 leave the flags out; statvfs then finds them in the mount table.
    constexpr unsigned long kFlagsValid = 0x0020; // the kernel's ST_VALID, not in the C headers
    if ((unsigned long)(fs.f_flags) & kFlagsValid) {
        v.isReadOnly = ((unsigned long)(fs.f_flags) & ST_RDONLY) != 0;
    } else {
        struct statvfs vfs {};
        v.isReadOnly = ::statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
    }
    v.isLocal = !isNetworkFileSystem((unsigned long)(fs.f_type));
    std::lock_guard lock(mutex_);
    auto label = labels_.find(path);
    if (label == labels_.end()) {
        label = labels_.emplace(path, labelOf(path)).first;
    }
    v.name = label->second;
    return v;
}

std::optional<std::string> MountedVolumes::labelOf(const std::string& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    std::string dirPath = root_ + "/dev/disk/by-label";
    DIR* dir = ::opendir(dirPath.c_str());
    if (!dir) {
        return std::nullopt;
    }
    std::optional<std::string> label;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        struct stat dev {};
        if (::stat((dirPath + "/" + e->d_name).c_str(), &dev) == 0 && S_ISBLK(dev.st_mode) &&
            dev.st_rdev == st.st_dev) {
            label = unescapeHex(e->d_name);
            break;
        }
    }
    ::closedir(dir);
    return label;
}

// True once the mount table changed since the last call: the kernel's flag on the open
// mountinfo, or for a stand-in file under another root another file, size or time of change.
bool MountedVolumes::mountTableChanged() {
    if (fd_ < 0) {
        return true;
    }
    if (fromKernel_) {
        pollfd p{fd_, POLLPRI, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0;
    }
    struct stat st {};
    if (::stat((root_ + "/proc/self/mountinfo").c_str(), &st) != 0) {
        return true;
    }
    const auto stamp = std::tuple(st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                                  st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    const bool changed = stamp != stamp_;
    stamp_ = stamp;
    return changed;
}

} // namespace welmo::platform::linuxsys
