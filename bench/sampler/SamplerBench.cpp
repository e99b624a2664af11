// The monitor's processor time and memory beside top's, all measured in one run at each process
// count (extra sleeping processes are started for a count and reaped after it):
// - a long-lived sampler at a 3 s cadence beside a long-lived `top -b -d 3`, both over the same
//   minute, each in a process of its own, their processor time as the kernel counted it;
// - `tovwelmo status` beside one `top -b -n 1`, run in pairs;
// - the resident memory of a sampler before, during and after a spike of 5,000 processes.
// A top run that fails is run again and never counted. Prints figures and ratios against the
// targets; never passes or fails. `--only profile` instead shows where one sample's processor
// time goes, source by source; `--only minute|status|spike` runs one part, `--counts 0,1000`
// picks the added processes, `--minute`, `--pairs` and `--spike` size the runs. `--per-process
// 150,600,1500` runs a long-lived sampler in a pid namespace of its own (as `unshare -fp
// --mount-proc` makes one) holding each number of processes, and prints its processor time a
// sample and what each process added costs between the counts: the same at any size when the
// pass is linear.

#include "bench/BenchChildren.hpp"
#include "bench/Result.hpp"
#include "core/common/Numbers.hpp"
#include "core/monitor/Sampler.hpp"
#include "core/store/WelmoStore.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using namespace welmo;
using namespace welmo::bench;

namespace {

constexpr double kCadence = 3.0;

struct Options {
    std::vector<int> counts = {0, 1000, 5000};
    double minute = 60;
    int pairs = 5;
    int spike = 5000;
    bool minuteRuns = true;
    bool statusRuns = true;
    bool spikeRuns = true;
    bool profileRuns = false;
};

std::string ms(double s) {
    return formatFixed(s * 1000, 1) + " ms";
}

std::string ratio(double a, double b) {
    return b > 0 ? formatFixed(a / b, 2) : std::string("-");
}

void sleepUntil(double when) {
    double left = when - monotonic();
    if (left > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(left));
    }
}

// A "Key:   N kB" line of this process's status file, in KiB.
uint64_t statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    const size_t length = std::strlen(key);
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, length, key) == 0) {
            return std::strtoull(line.c_str() + length, nullptr, 10);
        }
    }
    return 0;
}

// The resident memory of this process in KiB.
uint64_t residentKiB() {
    return statusKiB("VmRSS:");
}

int threadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::atoi(line.c_str() + 8);
        }
    }
    return 0;
}

// Child: a sampler as the application keeps one, sampling every 3 s for `seconds`.
int sampleFor(double seconds, const std::string& store) {
    WelmoStore::setDirectory(store);
    ProcessTable::longRunningCaller = true;
    Sampler sampler(WelmoConfig::defaults());
    const double start = monotonic();
    for (int k = 0; start + k * kCadence < start + seconds - 0.5; ++k) {
        sleepUntil(start + k * kCadence);
        sampler.sample();
    }
    return 0;
}

// Child: resident memory of a sampler before, during and after a spike of `count` processes.
int spike(int count, const std::string& store) {
    WelmoStore::setDirectory(store);
    ProcessTable::longRunningCaller = true;
    Sampler sampler(WelmoConfig::defaults());
    auto samples = [&](int n) {
        for (int i = 0; i < n; ++i) {
            sampler.sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    };
    samples(6);
    const uint64_t before = residentKiB();
    const uint64_t anonBefore = statusKiB("RssAnon:");
    const size_t processesBefore = sampler.lastSamples().size();
    uint64_t during = 0;
    size_t processesDuring = 0;
    int threadsDuring = 0;
    {
        Sleepers sleepers(count);
        samples(6);
        during = residentKiB();
        processesDuring = sampler.lastSamples().size();
        threadsDuring = threadCount();
    }
    samples(6);
    const uint64_t after = residentKiB();
    const uint64_t anonAfter = statusKiB("RssAnon:");
    auto mb = [](uint64_t kib) { return formatFixed(double(kib) / 1024, 1) + " MB"; };
    std::printf("  before: %s resident at %zu processes\n", mb(before).c_str(), processesBefore);
    std::printf("  during: %s resident at %zu processes, %d threads\n", mb(during).c_str(), processesDuring,
                threadsDuring);
    std::printf("  after:  %s resident at %zu processes, %d threads\n", mb(after).c_str(),
                sampler.lastSamples().size(), threadCount());
    std::printf("  of which the heap and stacks (anonymous): %s before, %s after\n", mb(anonBefore).c_str(),
                mb(anonAfter).c_str());
    std::printf("  after / before: %s   target: at most 1.20\n",
                ratio(double(after), double(before)).c_str());
    const double grown = double(after) / double(std::max<uint64_t>(before, 1));
    result("bench_sampler", "a spike of " + std::to_string(count) + " processes", "before the spike",
           "resident memory after it", grown, grown, grown);
    return 0;
}

// The processor time of this process so far, all threads.
double processCPU() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Child: where one sample's processor time goes, source by source, over `count` samples a second
// apart (the sampler's own work is what is left of the whole).
int profile(int count, const std::string& store) {
    WelmoStore::setDirectory(store);
    ProcessTable::longRunningCaller = true;
    SamplerSources sources = SamplerSources::machine();
    std::vector<std::pair<std::string, double>> spent;
    auto timed = [&spent](const char* name, auto& function) {
        const size_t slot = spent.size();
        spent.emplace_back(name, 0.0);
        function = [&spent, slot, inner = function](auto&&... args) {
            const double start = processCPU();
            auto result = inner(std::forward<decltype(args)>(args)...);
            spent[slot].second += processCPU() - start;
            return result;
        };
    };
    timed("system reading", sources.systemReading);
    timed("metrics", sources.metrics);
    timed("process table", sources.processTable);
    timed("hung names", sources.hungNames);
    timed("disk counters", sources.diskCounters);
    timed("network counters", sources.networkCounters);
    timed("sensors", sources.sensors);
    timed("zombies", sources.zombies);
    timed("read lineage", sources.readLineage);
    Sampler sampler(WelmoConfig::defaults(), sources);
    sampler.sample();
    for (auto& entry : spent) {
        entry.second = 0;
    }
    double whole = 0;
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double start = processCPU();
        sampler.sample();
        whole += processCPU() - start;
    }
    double sources_ = 0;
    std::printf("  %zu processes, %d samples a second apart, processor time a sample:\n",
                sampler.lastSamples().size(), count);
    for (const auto& [name, seconds] : spent) {
        sources_ += seconds;
        std::printf("    %-18s %8s\n", name.c_str(), ms(seconds / count).c_str());
    }
    std::printf("    %-18s %8s\n", "the rest", ms((whole - sources_) / count).c_str());
    std::printf("    %-18s %8s\n", "whole sample", ms(whole / count).c_str());
    return 0;
}

struct Scratch {
    Scratch() {
        char path[] = "/tmp/welmo-bench-XXXXXX";
        if (::mkdtemp(path)) {
            root = path;
        }
    }
    ~Scratch() {
        if (!root.empty()) {
            Child rm({"/bin/rm", "-rf", root});
            rm.wait();
        }
    }
    std::string root;
};

void minute(const Options& o, const Scratch& scratch, const std::string& top, size_t processes) {
    const Command ours{
        {selfPath(), "--sample-for", formatFixed(o.minute, 0), "--store", scratch.root + "/minute-store"},
        {}};
    const Command peer{{top, "-b", "-d", formatFixed(kCadence, 0)}, {"COLUMNS=200", "HOME=" + scratch.root}};
    auto t = runTogether(ours, peer, o.minute);
    if (t.failures > 0) {
        std::printf("  top failed %d times; those runs were run again and not counted\n", t.failures);
    }
    if (!t.error.empty()) {
        std::printf("  %s; no figures\n", t.error.c_str());
        return;
    }
    // Both have done the cycle at the last multiple of 3 s before the end, and no later one.
    const double cycles = std::floor((o.minute - 1.0) / kCadence) + 1;
    const double s = t.ours.cpu;
    const double p = t.peer.cpu;
    std::printf("  over %s s, %g cycles each, %zu processes\n", formatFixed(o.minute, 0).c_str(), cycles,
                processes);
    std::printf("  sampler every 3 s   %10s   %s a sample   %s %% of a core\n", ms(s).c_str(),
                ms(s / cycles).c_str(), formatFixed(s / o.minute * 100, 2).c_str());
    std::printf("  top -b -d 3         %10s   %s a cycle    %s %% of a core\n", ms(p).c_str(),
                ms(p / cycles).c_str(), formatFixed(p / o.minute * 100, 2).c_str());
    std::printf("  sampler / top: %s   target: at most 0.90%s\n", ratio(s, p).c_str(),
                processes > 800 && processes < 2000 ? ", and under 1 % of a core" : "");
    const double once = s / std::max(p, 1e-6);
    result("bench_sampler", "sampler every 3 s over " + formatFixed(o.minute, 0) + " s", "top -b -d 3",
           "processor time", once, once, once);
}

void status(const Options& o, const Scratch& scratch, const std::string& top, size_t processes) {
    // An empty store of its own: the tool samples the machine itself instead of reading the
    // application's status file. It keeps what each process was started as and with for its next
    // call, in the session's runtime folder, as AI tools call it again and again; the first call
    // of all has nothing kept yet, which a session without a runtime folder gives on every call.
    const std::string home = scratch.root + "/home";
    const std::string runtime = scratch.root + "/run";
    ::mkdir(runtime.c_str(), 0700);
    const Command ours{
        {WELMO_TOVWELMO, "status"},
        {"HOME=" + home, "XDG_DATA_HOME=" + scratch.root + "/data", "XDG_RUNTIME_DIR=" + runtime}};
    const Command first{{WELMO_TOVWELMO, "status"},
                        {"HOME=" + home, "XDG_DATA_HOME=" + scratch.root + "/data", "XDG_RUNTIME_DIR="}};
    const Command peer{{top, "-b", "-n", "1"}, {"COLUMNS=200"}};
    auto pairs = runPairs(ours, peer, o.pairs);
    if (!pairs.error.empty()) {
        std::printf("  %s; no figures\n", pairs.error.c_str());
        return;
    }
    auto firsts = runPairs(first, peer, o.pairs);
    auto r = spread(pairs.ratios);
    std::printf("  %d pairs at %zu processes (medians; top runs that failed and were run again: %d)\n",
                o.pairs, processes, pairs.failures + firsts.failures);
    std::printf("  tovwelmo status     %10s\n", ms(spread(pairs.ours).median).c_str());
    std::printf("  top -b -n 1         %10s\n", ms(spread(pairs.peer).median).c_str());
    std::printf("  status / top: min %s, median %s, max %s   target: at most 1.20\n",
                formatFixed(r.min, 2).c_str(), formatFixed(r.median, 2).c_str(),
                formatFixed(r.max, 2).c_str());
    result("bench_sampler", "tovwelmo status", "top -b -n 1", "processor time", r.min, r.median, r.max);
    if (firsts.error.empty()) {
        auto f = spread(firsts.ratios);
        std::printf("  with nothing kept from an earlier call: %s, status / top median %s\n",
                    ms(spread(firsts.ours).median).c_str(), formatFixed(f.median, 2).c_str());
        result("bench_sampler", "tovwelmo status, nothing kept", "top -b -n 1", "processor time", f.min,
               f.median, f.max);
    }
}

std::vector<int> parseCounts(const std::string& text) {
    std::vector<int> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        out.push_back(std::max(0, std::atoi(item.c_str())));
    }
    return out;
}

} // namespace

// The machine's load over the last minute, as /proc/loadavg gives it.
std::string machineLoad() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one.empty() ? "?" : one;
}

// Child, the first process of a namespace of its own: sleeping processes up to `count` in all,
// then the processor time of a long-lived sampler's samples, the first (which reads everything)
// left out. Prints the milliseconds a sample.
int perProcessChild(int count, const std::string& store) {
    Sleepers sleepers(std::max(0, count - 1));
    WelmoStore::setDirectory(store);
    ProcessTable::longRunningCaller = true;
    Sampler sampler(WelmoConfig::defaults());
    sampler.sample();
    constexpr int kSamples = 20;
    double spent = 0;
    for (int i = 0; i < kSamples; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double start = processCPU();
        sampler.sample();
        spent += processCPU() - start;
    }
    std::printf("%zu %.4f\n", sampler.lastSamples().size(), spent / kSamples * 1000);
    return 0;
}

void perProcess(const std::vector<int>& counts, const Scratch& scratch) {
    const char* unshare = "/usr/bin/unshare";
    if (::access(unshare, X_OK) != 0 || ::geteuid() != 0) {
        std::printf("  needs %s and root, for a pid namespace of its own\n", unshare);
        return;
    }
    std::optional<std::pair<size_t, double>> last;
    for (int count : counts) {
        auto run = runTimed({unshare, "--fork", "--pid", "--mount-proc", "--kill-child", selfPath(),
                             "--per-process-child", std::to_string(count), "--store",
                             scratch.root + "/per-process-" + std::to_string(count)});
        size_t processes = 0;
        double ms = 0;
        if (!run.ok || std::sscanf(run.output.c_str(), "%zu %lf", &processes, &ms) != 2) {
            std::printf("  %d processes: no figures\n", count);
            continue;
        }
        std::printf("  %5zu processes   %8s a sample", processes, (formatFixed(ms, 2) + " ms").c_str());
        if (last && processes > last->first) {
            const double each = (ms - last->second) / double(processes - last->first) * 1000;
            std::printf("   %s us each process added since %zu", formatFixed(each, 1).c_str(), last->first);
        }
        std::printf("\n");
        std::fflush(stdout);
        last = {processes, ms};
    }
}

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto value = [&](const std::string& name) -> std::optional<std::string> {
        auto it = std::find(args.begin(), args.end(), name);
        return it != args.end() && it + 1 != args.end() ? std::optional(*(it + 1)) : std::nullopt;
    };
    if (auto seconds = value("--sample-for")) {
        return sampleFor(std::atof(seconds->c_str()), value("--store").value_or("/tmp/welmo-bench-store"));
    }
    if (auto count = value("--profile-child")) {
        return profile(std::atoi(count->c_str()), value("--store").value_or("/tmp/welmo-bench-store"));
    }
    if (auto count = value("--per-process-child")) {
        return perProcessChild(std::atoi(count->c_str()),
                               value("--store").value_or("/tmp/welmo-bench-store"));
    }
    if (auto count = value("--spike-child")) {
        return spike(std::atoi(count->c_str()), value("--store").value_or("/tmp/welmo-bench-store"));
    }
    Options o;
    if (auto v = value("--counts")) {
        o.counts = parseCounts(*v);
    }
    if (auto v = value("--minute")) {
        o.minute = std::max(10.0, std::atof(v->c_str()));
    }
    if (auto v = value("--pairs")) {
        o.pairs = std::max(1, std::atoi(v->c_str()));
    }
    if (auto v = value("--spike")) {
        o.spike = std::max(0, std::atoi(v->c_str()));
    }
    if (auto v = value("--only")) {
        o.minuteRuns = *v == "minute";
        o.statusRuns = *v == "status";
        o.spikeRuns = *v == "spike";
        o.profileRuns = *v == "profile";
    }
    const std::string top = findProgram({"/usr/bin/top", "/bin/top"});
    if (top.empty()) {
        std::fprintf(stderr, "bench_sampler: top not found\n");
        return 2;
    }
    Scratch scratch;
    if (auto v = value("--per-process")) {
        // The sampler keeps a file open for each process as far as the soft limit allows, so
        // the figures hold for that limit: `prlimit --nofile=1024:524288` gives a desktop's.
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        const std::string limit =
            files.rlim_cur == RLIM_INFINITY ? std::string("no") : std::to_string(files.rlim_cur);
        std::printf("a long-lived sampler in a pid namespace of its own, processor time a sample "
                    "(the machine: load %s, %zu processes; a soft limit of %s open files):\n",
                    machineLoad().c_str(), processCount(), limit.c_str());
        perProcess(parseCounts(*v), scratch);
        std::printf("the machine after: load %s, %zu processes\n", machineLoad().c_str(), processCount());
        return 0;
    }
    std::printf("%u cores; every figure is processor time (user + system) as the kernel counted it\n",
                std::thread::hardware_concurrency());
    // The spike alone needs no other process counts.
    if (!o.minuteRuns && !o.statusRuns && !o.profileRuns) {
        o.counts.clear();
    }
    for (int extra : o.counts) {
        Sleepers sleepers(extra);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const size_t processes = processCount();
        std::printf("\n== %zu processes (%zu sleeping ones added)\n", processes, sleepers.size());
        if (o.minuteRuns) {
            std::printf("long-lived, over the same minute:\n");
            std::fflush(stdout);
            minute(o, scratch, top, processes);
        }
        if (o.profileRuns) {
            std::printf("where a sample's time goes:\n");
            std::fflush(stdout);
            Child child({selfPath(), "--profile-child", "20", "--store", scratch.root + "/profile-store"}, {},
                        true);
            child.wait();
        }
        if (o.statusRuns) {
            std::printf("one answer:\n");
            std::fflush(stdout);
            status(o, scratch, top, processes);
        }
        std::fflush(stdout);
    }
    if (o.spikeRuns) {
        std::printf("\n== resident memory of a sampler around a spike of %d processes\n", o.spike);
        std::fflush(stdout);
        Child child(
            {selfPath(), "--spike-child", std::to_string(o.spike), "--store", scratch.root + "/spike-store"},
            {}, true);
        child.wait();
    }
    return 0;
}
