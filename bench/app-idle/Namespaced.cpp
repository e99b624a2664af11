#include "bench/app-idle/Namespaced.hpp"

#include "bench/BenchChildren.hpp"
#include "bench/BusyCores.hpp"
#include "bench/app-idle/Measure.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace welmo::app_idle {

namespace {
constexpr const char* kUnshare = "/usr/bin/unshare";
} // namespace

Namespaced::Namespaced(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       int processes, int core, const std::string& logBase) {
    std::vector<std::string> args{kUnshare,
                                  "--fork",
                                  "--pid",
                                  "--mount-proc",
                                  "--kill-child",
                                  bench::self(),
                                  "--inside",
                                  std::to_string(core),
                                  std::to_string(std::max(0, processes - 2))};
    args.insert(args.end(), argv.begin(), argv.end());
    unshare_ = std::make_unique<test_app::Background>(args, env, logBase);
    // The namespace's first process, then the program among its children.
    waitUntil([&] {
        auto first = childrenOf(unshare_->pid());
        if (first.empty()) {
            return false;
        }
        init_ = first.front();
        for (pid_t child : childrenOf(init_)) {
            char target[4096] = {};
            const std::string link = "/proc/" + std::to_string(child) + "/exe";
            ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, size_t(n)) == argv.front()) {
                pid_ = child;
            }
        }
        return pid_ > 0;
    });
    // Its pid as the namespace counts, which its windows carry.
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("NSpid:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            for (pid_t p; fields >> p;) {
                innerPid_ = p;
            }
        }
    }
}

Namespaced::~Namespaced() {
    // unshare waits for its child with SIGTERM ignored; its end takes the whole namespace.
    if (unshare_ && unshare_->running()) {
        ::kill(unshare_->pid(), SIGKILL);
    }
}

size_t Namespaced::processes() const {
    return processesIn("/proc/" + std::to_string(init_) + "/root/proc");
}

int inside(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    const int core = std::atoi(argv[0]);
    if (core >= 0 && !bench::pinTo(core)) {
        return 2;
    }
    // Reaps whatever ends meanwhile, as a namespace's first process must.
    bench::Sleepers sleeping(std::atoi(argv[1]));
    char** program = argv + 2;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(program[0], program, environ);
        ::_exit(127);
    }
    for (;;) {
        int status = 0;
        pid_t ended = ::wait(&status);
        if (ended == pid || (ended < 0 && errno == ECHILD)) {
            return 0;
        }
    }
}

} // namespace welmo::app_idle
