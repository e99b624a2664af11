#include "platform/Signals.hpp"

#include <cerrno>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace welmo::platform {

namespace {

// Debian 12's glibc declares these two without C linkage, so they are reached through syscall().
int pidfdOpen(pid_t pid) {
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendSignal(int fd, int signal) {
    return int(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0));
}

// A pidfd keeps naming the process it was opened on: once that process is gone the descriptor
// signals nothing, whoever holds its pid by then.
class PidfdProcess final : public HeldProcess {
  public:
    PidfdProcess(int32_t pid, int fd) : pid_(pid), fd_(fd) {}
    ~PidfdProcess() override { ::close(fd_); }
    PidfdProcess(const PidfdProcess&) = delete;
    PidfdProcess& operator=(const PidfdProcess&) = delete;

    int32_t pid() const override { return pid_; }
    bool signal(int signal) override { return pidfdSendSignal(fd_, signal) == 0; }
    bool ended() const override {
        // Readable once the process has exited, reaped or not.
        pollfd p{fd_, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, 0);
        } while (r < 0 && errno == EINTR);
        return r > 0;
    }

  private:
    int32_t pid_;
    int fd_;
};

class LinuxSignals final : public Signals {
  public:
    std::unique_ptr<HeldProcess> hold(int32_t pid) const override {
        if (pid < 2) {
            return nullptr;
        }
        int fd = pidfdOpen(pid_t(pid));
        if (fd < 0) {
            return nullptr;
        }
        return std::make_unique<PidfdProcess>(pid, fd);
    }
    // A pid below 1 would name a process group or every process.
    bool send(int32_t pid, int signal) const override { return pid >= 2 && ::kill(pid_t(pid), signal) == 0; }
    bool exists(int32_t pid) const override {
        return pid >= 1 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
    }
};

} // namespace

std::shared_ptr<const Signals> makeLinuxSignals() {
    return std::make_shared<LinuxSignals>();
}

Slot<const Signals>& signalsSlot() {
    static auto& slot = *new Slot<const Signals>([] { return makeLinuxSignals(); });
    return slot;
}

} // namespace welmo::platform
