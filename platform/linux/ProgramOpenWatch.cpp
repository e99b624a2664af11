#include "platform/linux/ProgramOpenWatch.hpp"

#include <cstdio>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace welmo::platform::linuxfs {

int ProgramOpenWatch::watch(int procFd, int32_t pid) {
    std::call_once(once_, [&] { fd_ = OwnedFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)); });
    if (!fd_.ok()) {
        return -1;
    }
    {
        std::lock_guard lock(mutex_);
        if (opened_.size() >= kMostWatches) {
            return -1;
        }
    }
    // The program file itself, through the open /proc (of whichever root) and its link.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d/%d/exe", procFd, int(pid));
    const int watch = ::inotify_add_watch(fd_.get(), path, IN_OPEN);
    if (watch >= 0) {
        std::lock_guard lock(mutex_);
        opened_.try_emplace(watch, 0);
        watching_.store(true, std::memory_order_release);
    }
    return watch;
}

void ProgramOpenWatch::takeOpens(uint64_t pass) {
    if (!watching_.load(std::memory_order_acquire)) {
        return;
    }
    alignas(inotify_event) char events[4096];
    std::lock_guard lock(mutex_);
    // The programs of the whole machine start (and are read) meanwhile: a pass takes in this many
    // reads at most, and past them counts every program as opened, as when the kernel dropped some.
    constexpr int kMostReads = 16;
    for (int reads = 0;; ++reads) {
        if (reads == kMostReads) {
            allOpened_ = pass;
            break;
        }
        const ssize_t n = ::read(fd_.get(), events, sizeof events);
        if (n <= 0) {
            break;
        }
        for (size_t at = 0; at + sizeof(inotify_event) <= size_t(n);) {
            inotify_event e;
            std::memcpy(&e, events + at, sizeof e);
            at += sizeof e + e.len;
            if (e.mask & IN_Q_OVERFLOW) {
                allOpened_ = pass;
            } else if (e.mask & IN_IGNORED) {
                // The file is gone; its watch number is not handed out again soon.
                opened_.erase(e.wd);
            } else if (e.mask & IN_OPEN) {
                opened_[e.wd] = pass;
            }
        }
    }
}

bool ProgramOpenWatch::openedSince(int watch, uint64_t pass) const {
    if (watch < 0) {
        return false;
    }
    std::lock_guard lock(mutex_);
    if (allOpened_ >= pass) {
        return true;
    }
    auto it = opened_.find(watch);
    return it != opened_.end() && it->second >= pass;
}

} // namespace welmo::platform::linuxfs
