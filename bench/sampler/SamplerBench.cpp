// Processor time of one Sampler.sample, on this machine as it is and with 1,000 extra sleeping
// processes, beside what `ps -eo pid,ppid,pcpu,rss,comm,args` costs in the same run. Prints
// figures and ratios; it never passes or fails.

#include "core/common/ChildProcess.hpp"
#include "core/common/Numbers.hpp"
#include "core/monitor/Sampler.hpp"
#include "core/store/WelmoStore.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace welmo;

namespace {

using welmo::formatFixed;

double cpuSeconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    auto s = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sleeping children that die with this program whatever happens to it.
class Sleepers {
  public:
    explicit Sleepers(int count) {
        const pid_t parent = ::getpid();
        for (int i = 0; i < count; ++i) {
            pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent) {
                    ::_exit(0);
                }
                while (true) {
                    ::pause();
                }
            }
            if (pid < 0) {
                std::fprintf(stderr, "could only start %d sleeping processes\n", i);
                break;
            }
            pids_.push_back(pid);
        }
    }
    ~Sleepers() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
        }
        for (pid_t pid : pids_) {
            ::waitpid(pid, nullptr, 0);
        }
    }
    size_t size() const { return pids_.size(); }

  private:
    std::vector<pid_t> pids_;
};

struct Figures {
    size_t processes = 0;
    double samplerCPU = 0;  // per call, seconds
    double samplerWall = 0; // per call
    double tableCPU = 0;    // of that, ProcessTable::read alone (with the listing it hands on)
    double zombiesCPU = 0;  // and the zombie count from that listing
    double psCPU = 0;       // per run, seconds of the child
    double psWall = 0;
};

Figures measure(int calls) {
    Figures f;
    Sampler sampler(WelmoConfig::defaults());
    sampler.sample(); // priming: fills the details cache and the previous readings
    double cpu0 = cpuSeconds(RUSAGE_SELF);
    double wall0 = wallSeconds();
    for (int i = 0; i < calls; ++i) {
        auto s = sampler.sample();
        f.processes = sampler.lastSamples().size();
    }
    f.samplerCPU = (cpuSeconds(RUSAGE_SELF) - cpu0) / calls;
    f.samplerWall = (wallSeconds() - wall0) / calls;

    std::vector<platform::KernelProcess> listing;
    cpu0 = cpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < calls; ++i) {
        ProcessTable::read(Sampler::kTableDeadline, &listing);
    }
    f.tableCPU = (cpuSeconds(RUSAGE_SELF) - cpu0) / calls;
    // The sample counts zombies from the table's listing; the count alone is too quick to time
    // once, so it runs a hundred times per call.
    cpu0 = cpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < calls * 100; ++i) {
        ZombieReport::fromProcesses(listing);
    }
    f.zombiesCPU = (cpuSeconds(RUSAGE_SELF) - cpu0) / (calls * 100);

    welmo::ChildSpec ps{"/bin/ps", {"-eo", "pid,ppid,pcpu,rss,comm,args"}};
    double child0 = cpuSeconds(RUSAGE_CHILDREN);
    wall0 = wallSeconds();
    for (int i = 0; i < calls; ++i) {
        welmo::runChild(ps);
    }
    f.psCPU = (cpuSeconds(RUSAGE_CHILDREN) - child0) / calls;
    f.psWall = (wallSeconds() - wall0) / calls;
    return f;
}

void report(const char* what, const Figures& f) {
    auto ms = [](double s) { return formatFixed(s * 1000, 2); };
    std::printf("%s: %zu processes\n", what, f.processes);
    std::printf("  Sampler.sample  %s ms CPU, %s ms wall per call; at 3 s intervals %s %% of one core\n",
                ms(f.samplerCPU).c_str(), ms(f.samplerWall).c_str(),
                formatFixed(f.samplerCPU / 3.0 * 100, 3).c_str());
    std::printf("    of which the process table %s ms, the zombie count %s ms\n", ms(f.tableCPU).c_str(),
                formatFixed(f.zombiesCPU * 1000, 3).c_str());
    std::printf("  ps -eo …        %s ms CPU, %s ms wall per run\n", ms(f.psCPU).c_str(),
                ms(f.psWall).c_str());
    if (f.psCPU > 0) {
        std::printf("  ratio Sampler.sample / ps (CPU): %s\n",
                    formatFixed(f.samplerCPU / f.psCPU, 2).c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    int calls = argc > 1 ? std::atoi(argv[1]) : 10;
    int extra = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (calls < 1) {
        calls = 1;
    }
    // Lineage and hung marks go to a scratch store, not the owner's.
    char scratch[] = "/tmp/welmo-bench-XXXXXX";
    if (::mkdtemp(scratch)) {
        WelmoStore::setDirectory(std::string(scratch) + "/store");
    }
    report("this machine", measure(calls));
    {
        Sleepers sleepers(extra);
        std::string what = "with " + std::to_string(sleepers.size()) + " extra sleeping processes";
        report(what.c_str(), measure(calls));
    }
    welmo::runChild({"/bin/rm", {"-rf", scratch}});
    std::printf("target: under 1 %% of one core at 3 s intervals with 1,000 extra processes\n");
    return 0;
}
