/*
 * Gives a test its own mount namespace, records each mount it makes and detaches them in reverse
 * order on destruction. The constructor unshares and makes every mount private; any failure, there
 * or in a later call, is kept in problem_, after which every mounting method returns false without
 * trying.
 */
#include "platform/fake/PrivateMounts.hpp"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace welmo::platform::fake {

PrivateMounts::PrivateMounts() {
    if (::geteuid() != 0) {
        problem_ = "mounting needs root (the CI runs tests as root)";
        return;
    }
    // unshare moves only the calling thread, so threads started earlier stay in the old namespace.
    if (::unshare(CLONE_NEWNS) != 0) {
        problem_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
        return;
    }
    // Nothing mounted here may reach the namespace the test was started in.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        problem_ = std::string("cannot make the mounts private: ") + std::strerror(errno);
    }
}

PrivateMounts::~PrivateMounts() {
    // Taken down in reverse so that the test's folders can be removed; the namespace goes with
    // the process anyway.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
        ::umount2(it->c_str(), MNT_DETACH);
    }
}

// Only successful mounts are recorded, so the destructor never unmounts a folder this object did
// not mount.
bool PrivateMounts::mounted(int result, const std::string& at) {
    if (result != 0) {
        problem_ = "cannot mount on " + at + ": " + std::strerror(errno);
        return false;
    }
    mounts_.push_back(at);
    return true;
}

bool PrivateMounts::tmpfs(const std::string& at) {
    if (problem_) {
        return false;
    }
    // welmo-test is only the source name shown in the mount table; tmpfs has no device.
    return mounted(::mount("welmo-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0755"), at);
}

bool PrivateMounts::readOnly(const std::string& at) {
    if (problem_) {
        return false;
    }
    // A remount changes the flags of the mount already at `at` and adds nothing to mounts_, whose
    // entry for that path already covers it.
    if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
        problem_ = "cannot make " + at + " read-only: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool PrivateMounts::bind(const std::string& from, const std::string& at) {
    if (problem_) {
        return false;
    }
    return mounted(::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr), at);
}

bool PrivateMounts::overlay(const std::string& lower, const std::string& upper, const std::string& work,
                            const std::string& at) {
    if (problem_) {
        return false;
    }
    std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work + ",xino=off";
    return mounted(::mount("welmo-test", at.c_str(), "overlay", 0, options.c_str()), at);
}

} // namespace welmo::platform::fake
