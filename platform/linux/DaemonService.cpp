// The fan helper's unit under systemd, installed through pkexec. The status is read from the unit
// files themselves (as systemctl would), so it needs no process and works on a fixture root.

#include "platform/DaemonService.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace welmo::platform {

namespace {

// lstat does not follow links, so a link counts as present whatever its target.
bool present(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

struct Ran {
    bool launched = false;
    int status = -1; // exit status, or -1 when a signal ended it
    std::string error;
};

// Runs the program with its standard error caught and waits for it; the owner may take a while to
// answer pkexec's authorization, so there is no deadline.
Ran run(const std::vector<std::string>& argv) {
    Ran r;
    int pipe[2];
    // Both ends close on exec; the child's dup2 gives its standard error a copy without that flag,
    // so only fd 2 of the pipe reaches the program.
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument must be a full path.
    int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (spawned != 0) {
        ::close(pipe[0]);
        return r;
    }
    r.launched = true;
    char buffer[1024];
    for (;;) {
        ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // About 64 KiB at most is kept, but the pipe is read to its end so the child never blocks
        // on a full pipe.
        if (r.error.size() < 64 * 1024) {
            r.error.append(buffer, size_t(n));
        }
    }
    ::close(pipe[0]);
    int status = 0;
    // Retries only when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// What went wrong, in the words of the installer's last "error: …" line where it left one.
std::optional<DaemonError> failure(const Ran& r, const std::string& pkexec) {
    if (!r.launched) {
        return DaemonError{"cannot run " + pkexec};
    }
    if (r.status == 0) {
        return std::nullopt;
    }
    // 126 is taken as the owner dismissing the prompt before any installer text is looked at; 127
    // is checked only later, so an installer error line wins over it.
    if (r.status == 126) {
        return DaemonError{"The administrator's authorization was dismissed.", true};
    }
    std::string last;
    size_t start = 0;
    // The last line starting with "error: " wins, those seven characters cut off: for "error:
    // a\nnote\nerror: b" the result is "b".
    while (start < r.error.size()) {
        size_t end = r.error.find('\n', start);
        std::string line = r.error.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.rfind("error: ", 0) == 0) {
            last = line.substr(7);
        }
        start = end == std::string::npos ? r.error.size() : end + 1;
    }
    if (!last.empty()) {
        return DaemonError{last};
    }
    if (r.status == 127) {
        return DaemonError{"The administrator's authorization could not be obtained.", true};
    }
    return DaemonError{"pkexec ended with status " + std::to_string(r.status)};
}

class SystemdDaemonService final : public DaemonService {
  public:
    explicit SystemdDaemonService(SystemdDaemonOptions o) : o_(std::move(o)) {
        // The paths below are appended without a leading slash, so an empty root becomes "/" and
        // "/srv/x" becomes "/srv/x/".
        if (o_.root.empty() || o_.root.back() != '/') {
            o_.root += '/';
        }
    }

    DaemonStatus status() override {
        // That folder exists only while systemd is the service manager, so its absence means there
        // is nothing to install into.
        if (!present(o_.root + "run/systemd/system")) {
            return DaemonStatus::noServiceManager;
        }
        bool installed = false;
        for (const char* folder : {"etc/systemd/system/", "usr/lib/systemd/system/", "lib/systemd/system/"}) {
            installed = installed || present(o_.root + folder + o_.unit);
        }
        bool enabled = present(o_.root + "etc/systemd/system/multi-user.target.wants/" + o_.unit);
        // Installed and enabled is reported before pkexec is checked, since nothing needs
        // authorization then.
        if (installed && enabled) {
            return DaemonStatus::enabled;
        }
        if (::access(o_.pkexec.c_str(), X_OK) != 0) {
            return DaemonStatus::noAuthorization;
        }
        // A unit that is present but not enabled waits for approval; one found nowhere is not
        // registered.
        return installed ? DaemonStatus::requiresApproval : DaemonStatus::notRegistered;
    }

    std::optional<DaemonError> registerDaemon() override {
        if (::access(o_.program.c_str(), X_OK) != 0) {
            return DaemonError{"The fan helper program is missing: " + o_.program};
        }
        // Blocks until pkexec and the program exit, which may include the owner answering the
        // prompt.
        return failure(run({o_.pkexec, o_.program, "install"}), o_.pkexec);
    }

    void unregisterDaemon(std::function<void(std::optional<std::string>)> done) override {
        // The thread holds its own copy of the options, so it may outlive this service; done runs
        // on that thread.
        std::thread([o = o_, done = std::move(done)] {
            auto error = failure(run({o.pkexec, o.program, "uninstall"}), o.pkexec);
            if (done) {
                done(error ? std::optional(error->description) : std::nullopt);
            }
        }).detach();
    }

    void openApproval() override {
        // The outcome is not passed back; status() shows afterwards whether enabling took.
        std::thread([o = o_] { run({o.pkexec, o.program, "enable"}); }).detach();
    }

  private:
    SystemdDaemonOptions o_;
};

} // namespace

std::shared_ptr<DaemonService> makeSystemdDaemonService(const SystemdDaemonOptions& options) {
    return std::make_shared<SystemdDaemonService>(options);
}

} // namespace welmo::platform
