/*
 * Starts a program with posix_spawn in a new process group, with its standard streams wired to
 * pipes or /dev/null. While the child runs, one poll loop feeds its input and drains its output
 * and error under a single deadline. After the loop the child is reaped within that deadline. If
 * it has not ended, its group gets SIGTERM, then SIGKILL after the grace period, followed by a
 * blocking wait. The exit code or ending signal is then read from the wait status.
 */
#include "core/common/ChildProcess.hpp"

#include "platform/Spawn.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace welmo {

namespace {

using Steady = std::chrono::steady_clock;

// Owns both ends and closes them on scope exit. O_CLOEXEC keeps stray ends out of the child: only
// those dup'd onto 0–2 stay open there.
struct Pipe {
    int r = -1, w = -1;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        r = fds[0];
        w = fds[1];
        return true;
    }
    static void closeFd(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Pipe() {
        closeFd(r);
        closeFd(w);
    }
};

// Waits for the child; true when it was reaped before `until`.
bool reapUntil(pid_t pid, int& status, Steady::time_point until) {
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        // An error other than EINTR also ends the wait, so a child that can no longer be waited
        // for does not hold the caller until the deadline.
        if (r == pid || (r < 0 && errno != EINTR)) {
            return true;
        }
        if (Steady::now() >= until) {
            return false;
        }
        ::usleep(5000);
    }
}

} // namespace

ChildResult runChild(const ChildSpec& spec) {
    ChildResult result;
    Pipe out, err, in;
    if ((spec.captureOutput && !out.open()) || (spec.captureError && !err.open()) ||
        (spec.input && !in.open())) {
        // pipe2 left the reason in errno.
        result.launchError = errno;
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (spec.input) {
        posix_spawn_file_actions_adddup2(&actions, in.r, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (spec.captureOutput) {
        posix_spawn_file_actions_adddup2(&actions, out.w, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    // Merging applies only when output is captured; otherwise standard error follows captureError.
    if (spec.errorToOutput && spec.captureOutput) {
        posix_spawn_file_actions_adddup2(&actions, out.w, 2);
    } else if (spec.captureError) {
        posix_spawn_file_actions_adddup2(&actions, err.w, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (spec.workingDirectory) {
        posix_spawn_file_actions_addchdir_np(&actions, spec.workingDirectory->c_str());
    }

    platform::SpawnAttributes attr(POSIX_SPAWN_SETPGROUP);
    // Group id 0 makes the child lead a group named by its own pid, so kill(-pid) reaches it and
    // whatever it started.
    posix_spawnattr_setpgroup(attr.get(), 0);

    std::vector<std::string> argv{spec.program};
    argv.insert(argv.end(), spec.arguments.begin(), spec.arguments.end());
    auto cargv = platform::spawnStrings(argv);
    std::vector<char*> cenv;
    if (spec.environment) {
        cenv = platform::spawnStrings(*spec.environment);
    }

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, spec.program.c_str(), &actions, attr.get(), cargv.data(),
                           spec.environment ? cenv.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copies of the child's ends. While it held a write end, its read
    // would never see end of file.
    Pipe::closeFd(out.w);
    Pipe::closeFd(err.w);
    Pipe::closeFd(in.r);
    if (rc != 0) {
        // posix_spawn returns the error number instead of setting errno.
        result.launchError = rc;
        return result;
    }
    result.launched = true;

    const auto deadline = Steady::now() + spec.timeout;
    std::string_view pendingInput = spec.input ? std::string_view(*spec.input) : std::string_view();
    // Non-blocking, so input larger than the pipe goes in pieces without stalling the loop. Empty
    // input closes at once, and the child reads end of file.
    if (in.w >= 0) {
        ::fcntl(in.w, F_SETFL, O_NONBLOCK);
        if (pendingInput.empty()) {
            Pipe::closeFd(in.w);
        }
    }

    // Drain while the child runs so a full pipe never stalls it.
    while (out.r >= 0 || err.r >= 0 || in.w >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        if (left <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd fds[3];
        int n = 0;
        if (out.r >= 0) {
            fds[n++] = {out.r, POLLIN, 0};
        }
        if (err.r >= 0) {
            fds[n++] = {err.r, POLLIN, 0};
        }
        if (in.w >= 0) {
            fds[n++] = {in.w, POLLOUT, 0};
        }
        int pr = ::poll(fds, nfds_t(n), int(std::min<long long>(left, 100)));
        if (pr < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) {
                continue;
            }
            if (fds[i].fd == in.w) {
                // A partial write keeps the rest for the next round. EAGAIN keeps the end open;
                // any other error or the last byte closes it.
                ssize_t w = ::write(in.w, pendingInput.data(), pendingInput.size());
                if (w > 0) {
                    pendingInput.remove_prefix(size_t(w));
                }
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || pendingInput.empty()) {
                    Pipe::closeFd(in.w);
                }
                continue;
            }
            char buf[65536];
            ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                (fds[i].fd == out.r ? result.output : result.error).append(buf, size_t(r));
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                // End of file or a hard error closes that end. The loop ends once all three ends
                // are closed.
                Pipe::closeFd(fds[i].fd == out.r ? out.r : err.r);
            }
        }
    }
    Pipe::closeFd(in.w);

    int status = 0;
    // A child that closed its output but keeps running is waited for only until the same deadline.
    bool reaped = !result.timedOut && reapUntil(pid, status, deadline);
    if (!reaped) {
        result.timedOut = true;
        ::kill(-pid, SIGTERM);
        if (!reapUntil(pid, status, Steady::now() + spec.killGrace)) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    // When neither case holds, exitCode stays -1 and signal stays 0.
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

} // namespace welmo
