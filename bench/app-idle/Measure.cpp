/*
 * Reads what the idle benchmark measures from /proc: a process's processor time, its resident
 * memory, its children, the machine's process count and load. It also watches the status file's
 * inode to count sampling cycles. RunTime keeps a running maximum per thread between calls of
 * look(), and start() stores a baseline that seconds() subtracts from later readings.
 */
#include "bench/app-idle/Measure.hpp"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace welmo::app_idle {

namespace {

// utime + stime of /proc/<pid>/stat in seconds; nothing once it has gone.
std::optional<double> ticksOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The last ')' ends the command name, which may itself hold spaces or parentheses; an empty or
    // missing file has none and gives nothing.
    auto close = text.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    // Skipping ") " makes f[0] the state field, so the field numbered n in the line is f[n - 3].
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string s; fields >> s;) {
        f.push_back(s);
    }
    if (f.size() < 13) {
        return std::nullopt;
    }
    // Fields 14 and 15 of the line, counted after the state (field 3).
    return (std::stod(f[11]) + std::stod(f[12])) / double(::sysconf(_SC_CLK_TCK));
}

} // namespace

std::optional<double> residentMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) {
        return std::nullopt;
    }
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // The line reads like "VmRSS:   12345 kB"; stod skips the spaces and stops at " kB",
            // so 12345 kB gives 12345 / 1024 ≈ 12.06 MB.
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return std::nullopt;
}

bool RunTime::look() {
    const std::string folder = "/proc/" + std::to_string(pid_) + "/task";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return false;
    }
    bool any = false;
    while (dirent* e = ::readdir(dir)) {
        // Only thread ids, which start with 1-9, are read; "." and ".." are skipped.
        if (e->d_name[0] < '1' || e->d_name[0] > '9') {
            continue;
        }
        std::ifstream in(folder + "/" + e->d_name + "/schedstat");
        unsigned long long ns = 0;
        if (in >> ns) {
            const int tid = std::atoi(e->d_name);
            auto& seen = threads_[tid];
            // The first schedstat field is the thread's time on a processor in ns; keeping the
            // maximum holds a thread's last reading.
            seen = std::max<uint64_t>(seen, ns);
            any = true;
            // The name is read once, when the thread is first seen, so every tid in threads_ has
            // an entry in names_.
            if (!names_.count(tid)) {
                std::ifstream comm(folder + "/" + e->d_name + "/comm");
                std::getline(comm, names_[tid]);
            }
        }
    }
    ::closedir(dir);
    // Once no thread yields a run time, ticks_ stays set, and seconds() uses the stat ticks from
    // then on.
    if (!any) {
        ticks_ = true;
    }
    if (auto t = ticksOf(pid_)) {
        lastTicks_ = *t;
    }
    return true;
}

void RunTime::start() {
    look();
    // Threads first seen after this count from zero; a thread at 5e8 ns here and 8e8 ns later adds
    // 0.3 s.
    threadsAtStart_ = threads_;
    ticksAtStart_ = lastTicks_;
}

double RunTime::seconds() const {
    if (ticks_) {
        return lastTicks_ - ticksAtStart_;
    }
    return seconds({});
}

double RunTime::seconds(const std::string& name) const {
    uint64_t ns = 0;
    for (const auto& [tid, run] : threads_) {
        if (!name.empty() && names_.at(tid) != name) {
            continue;
        }
        auto before = threadsAtStart_.find(tid);
        ns += run - (before == threadsAtStart_.end() ? 0 : before->second);
    }
    return double(ns) / 1e9;
}

bool waitUntil(const std::function<bool()>& done) {
    for (auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    return done();
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool cyclesPass(const std::string& statusFile, int cycles) {
    for (int i = 0; i < cycles; ++i) {
        const ino_t before = inodeOf(statusFile);
        // When the file was absent at first, before is 0, so its first appearance counts as a
        // cycle.
        if (!waitUntil([&] { return inodeOf(statusFile) != before; })) {
            return false;
        }
    }
    return true;
}

std::vector<pid_t> childrenOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    for (pid_t child; in >> child;) {
        out.push_back(child);
    }
    return out;
}

size_t processesIn(const std::string& proc) {
    size_t n = 0;
    if (DIR* dir = ::opendir(proc.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            // Counts the entries that start with 1-9, which are the process folders.
            n += e->d_name[0] >= '1' && e->d_name[0] <= '9';
        }
        ::closedir(dir);
    }
    return n;
}

std::string machineLoad() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    // "?" when /proc/loadavg could not be read.
    return one.empty() ? "?" : one;
}

} // namespace welmo::app_idle
