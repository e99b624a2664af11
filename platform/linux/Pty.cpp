/*
 * Starts a program on a new pseudo-terminal and then acts on it. openMaster makes the master side,
 * turns on UTF-8 input and sets the window size. spawn starts the program as a session leader with
 * the slave on descriptors 0 to 2, makes the master non-blocking and opens a pidfd so the
 * program's end can be watched. The other methods take that master or pid afterwards to resize,
 * ask for the foreground group, signal a group or collect the exit without blocking.
 */
#include "platform/Pty.hpp"

#include "platform/ProcessInfo.hpp"
#include "platform/Spawn.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace welmo::platform {
namespace {

int openMaster(uint16_t cols, uint16_t rows, std::string& slavePath) {
    // O_NOCTTY keeps the master from becoming this process's controlling terminal, and O_CLOEXEC
    // keeps it out of any child spawned later.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        return -1;
    }
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        // close may overwrite errno, and spawn reports errno to its caller, so the first error is
        // saved and put back.
        int e = errno;
        ::close(master);
        errno = e;
        return -1;
    }
    slavePath = name;
    // The sessions speak UTF-8: line editing then erases whole characters.
    termios t{};
    // If the attributes cannot be read the master is still returned, only without IUTF8; the
    // window size result is ignored the same way.
    if (::tcgetattr(master, &t) == 0) {
        t.c_iflag |= IUTF8;
        ::tcsetattr(master, TCSANOW, &t);
    }
    winsize size{};
    size.ws_col = cols;
    size.ws_row = rows;
    ::ioctl(master, TIOCSWINSZ, &size);
    return master;
}

class LinuxPty final : public Pty {
  public:
    std::optional<PtyChild> spawn(const PtyProgram& program, int* error) const override {
        std::string slavePath;
        int master = openMaster(program.cols, program.rows, slavePath);
        if (master < 0) {
            if (error) {
                *error = errno;
            }
            return std::nullopt;
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Opened after the new session begins, the terminal becomes the controlling terminal.
        posix_spawn_file_actions_addopen(&actions, 0, slavePath.c_str(), O_RDWR, 0);
        // Stdout and stderr are copies of descriptor 0, so all three share the one open of the
        // slave.
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
        if (!program.directory.empty()) {
            posix_spawn_file_actions_addchdir_np(&actions, program.directory.c_str());
        }
        // Every descriptor from 3 up is closed in the child, so only the slave stays open there.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);

        SpawnAttributes attr(POSIX_SPAWN_SETSID);

        std::vector<std::string> argv{program.argumentZero};
        argv.insert(argv.end(), program.arguments.begin(), program.arguments.end());
        auto cargv = spawnStrings(argv);
        auto cenv = spawnStrings(program.environment);
        pid_t pid = -1;
        int rc =
            ::posix_spawn(&pid, program.executable.c_str(), &actions, attr.get(), cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns its error number instead of setting errno, so rc is what goes to the
        // caller.
        if (rc != 0) {
            ::close(master);
            if (error) {
                *error = rc;
            }
            return std::nullopt;
        }
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        PtyChild child;
        child.master = master;
        child.pid = pid;
        // pidfd_open gives -1 on failure, so exitWatch is -1 when the exit cannot be watched this
        // way.
        child.exitWatch = int(::syscall(SYS_pidfd_open, pid, 0));
        return child;
    }

    bool setWindowSize(int master, uint16_t cols, uint16_t rows) const override {
        winsize size{};
        size.ws_col = cols;
        size.ws_row = rows;
        return ::ioctl(master, TIOCSWINSZ, &size) == 0;
    }

    pid_t foregroundGroup(int master) const override { return ::tcgetpgrp(master); }

    std::optional<std::string> processName(pid_t pid) const override {
        auto basics = processInfo()->basics(int32_t(pid));
        return basics ? std::optional(basics->name) : std::nullopt;
    }

    bool signalGroup(pid_t group, int signal) const override {
        // Never a negative or broadcast target: kill(-1) would reach every process of the user.
        if (group <= 1) {
            return false;
        }
        return ::kill(-group, signal) == 0;
    }

    // With WNOHANG a child that is still running gives 0 and nullopt. Any other failure, such as a
    // pid that is not a child, still returns an end, but with neither its exit status nor its
    // signal set.
    std::optional<ProgramEnd> reap(pid_t pid) const override {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0) {
            return std::nullopt;
        }
        ProgramEnd end;
        if (r == pid && WIFEXITED(status)) {
            end.exitStatus = WEXITSTATUS(status);
        } else if (r == pid && WIFSIGNALED(status)) {
            end.signal = WTERMSIG(status);
        }
        return end;
    }
};

} // namespace

std::shared_ptr<const Pty> makeLinuxPty() {
    return std::make_shared<LinuxPty>();
}

Slot<const Pty>& ptySlot() {
    // The slot is made on the first call and never deleted, so it stays usable even while statics
    // are being destroyed.
    static auto& slot = *new Slot<const Pty>([] { return makeLinuxPty(); });
    return slot;
}

} // namespace welmo::platform
