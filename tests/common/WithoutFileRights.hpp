#pragma once
// Root's power over files taken from the calling thread for a scope: without CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH and CAP_FOWNER a process running as root meets a file's mode bits as any
// owner does, so a test of a file it cannot write, list or remove also runs on a machine where the
// tests run as root. Capabilities belong to a thread: the rest of the process keeps them, and
// they come back when the scope ends.

#include <cstdint>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace welmo::test_common {

class WithoutFileRights {
  public:
    WithoutFileRights() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~(bit(CAP_DAC_OVERRIDE) | bit(CAP_DAC_READ_SEARCH) | bit(CAP_FOWNER));
        held_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutFileRights() {
        if (held_) {
            ::syscall(SYS_capset, &header_, saved_);
        }
    }
    WithoutFileRights(const WithoutFileRights&) = delete;
    WithoutFileRights& operator=(const WithoutFileRights&) = delete;

    // Whether the rights were taken (or there were none to take).
    bool held() const { return held_; }

  private:
    static uint32_t bit(int cap) { return uint32_t(1) << cap; }

    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool held_ = false;
};

} // namespace welmo::test_common
