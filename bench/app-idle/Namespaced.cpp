#include "bench/app-idle/Namespaced.hpp"

#include "bench/BenchChildren.hpp"
#include "bench/BusyCores.hpp"
#include "bench/app-idle/Measure.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace welmo::app_idle {

namespace {

constexpr const char* kUnshare = "/usr/bin/unshare";

const char* fillerName(Filler filler) {
    switch (filler) {
    case Filler::sleeping:
        break;
    case Filler::waking:
        return "waking";
    case Filler::wakingFixedLayout:
        return "waking-fixed";
    }
    return "sleeping";
}

// Processes of this benchmark's own program that wake every second (see waker()), reaped when
// this ends; with `fixedLayout` each is started without address randomization, as `setarch -R`
// starts one. They die with this program whatever happens to it.
class Wakers : public bench::Children {
  public:
    Wakers(int count, bool fixedLayout)
        : Children(count, bench::self(), {"bench-app-idle", "--waker"}, fixedLayout, "waking processes") {}
};

} // namespace

Namespaced::Namespaced(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       int processes, Filler filler, int core, const std::string& logBase) {
    std::vector<std::string> args{kUnshare,
                                  "--fork",
                                  "--pid",
                                  "--mount-proc",
                                  "--kill-child",
                                  bench::self(),
                                  "--inside",
                                  std::to_string(core),
                                  std::to_string(std::max(0, processes - 2)),
                                  fillerName(filler)};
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
    if (argc < 4) {
        return 2;
    }
    const int core = std::atoi(argv[0]);
    if (core >= 0 && !bench::pinTo(core)) {
        return 2;
    }
    // Reaps whatever ends meanwhile, as a namespace's first process must.
    const int count = std::atoi(argv[1]);
    const std::string filler = argv[2];
    std::optional<bench::Sleepers> sleeping;
    std::optional<Wakers> waking;
    if (filler == "sleeping") {
        sleeping.emplace(count);
    } else if (filler == "waking" || filler == "waking-fixed") {
        waking.emplace(count, filler == "waking-fixed");
    } else {
        return 2;
    }
    char** program = argv + 3;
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

void waker() {
    for (;;) {
        timespec second{1, 0};
        ::nanosleep(&second, nullptr);
    }
}

} // namespace welmo::app_idle
