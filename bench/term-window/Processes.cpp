/*
 * Provides what the bench needs from the system. It starts children with posix_spawn, runs a
 * command through the shell to read its output, and reads /proc for a process's processor time,
 * context switches, resident memory and allowed cores. It also writes the dense test file, finds
 * the session host and starts Xvfb and learns its display. The /proc readers hold no state and
 * open their file anew on each call; for a process that is gone they give 0, "?" or an empty
 * result instead of failing.
 */
#include "Processes.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <unistd.h>

extern char** environ;

namespace termbench {

// The argv pointers point into the strings of `args`, which stay alive until posix_spawn has
// copied them.
pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Input comes from /dev/null and output is appended to the log, created 0600. The dup2 is
    // queued after the open, so fd 2 becomes the log too.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawn returns an error number rather than setting errno, and pid is not to be relied
    // on after a failure, hence the reset.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Each argument is single-quoted, and each quote inside it is closed, escaped and reopened: it's
// becomes 'it'\''s'.
std::string output(const std::vector<std::string>& args) {
    std::string cmd;
    for (const auto& a : args) {
        std::string quoted;
        for (char c : a) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        cmd += "'" + quoted + "' ";
    }
    std::string out;
    // A failed popen gives an empty result. Reading lasts until the command closes its output, so
    // this waits for it to end.
    if (FILE* p = ::popen((cmd + "2>/dev/null").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
        }
        ::pclose(p);
    }
    return out;
}

// Runs xdotool with `args` and drops what it prints, waiting until it is done.
void xdo(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"/usr/bin/xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    output(all);
}

double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // Fields after the command name, which may hold spaces and ends at the last ')'.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    // Skipping ") " makes the first token field 3, the state.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            user = std::stoull(field);
        } else if (i == 15) {
            system = std::stoull(field);
        }
    }
    // utime and stime are in clock ticks: 250 ticks at 100 a second give 2.5 s.
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

long contextSwitches(pid_t pid) {
    long total = 0;
    std::error_code ec;
    // With the error code, a process that is gone yields no tasks and a total of 0 instead of an
    // exception.
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                // atol skips the blanks after the colon.
                total += std::atol(line.c_str() + line.find(':') + 1);
            }
        }
    }
    return total;
}

long rssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the 6 characters of "VmRSS:"; atol stops at " kB".
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

std::optional<cpu_set_t> parseCpus(const std::string& list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::istringstream in(list);
    for (std::string part; std::getline(in, part, ',');) {
        int from = -1, to = -1;
        char dash = 0;
        std::istringstream range(part);
        // Each comma-separated part is one core or a from-to range: "0,2,5-6" sets 0, 2, 5 and 6.
        if (!(range >> from) || from < 0 || from >= CPU_SETSIZE) {
            return std::nullopt;
        }
        to = from;
        // Reading `dash` fails when the part ends after its number, which accepts a single core;
        // anything else must be '-' and an upper bound not below `from`.
        if (range >> dash && (dash != '-' || !(range >> to) || to < from || to >= CPU_SETSIZE)) {
            return std::nullopt;
        }
        for (int c = from; c <= to; ++c) {
            CPU_SET(c, &set);
        }
    }
    // An empty list has no parts and so no cores, and it is refused.
    if (CPU_COUNT(&set) == 0) {
        return std::nullopt;
    }
    return set;
}

std::string cpusOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Cpus_allowed_list:", 0) == 0) {
            // 18 is the length of "Cpus_allowed_list:"; the blanks after it are skipped.
            size_t at = line.find_first_not_of(" \t", 18);
            return at == std::string::npos ? std::string() : line.substr(at);
        }
    }
    return "?";
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    return text;
}

// The median is the upper middle for an even count: 1, 2, 3, 4 gives 3.
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) {
        return {0, 0, 0};
    }
    return {v.front(), v[v.size() / 2], v.back()};
}

void writeFile(const std::string& path, size_t megabytes) {
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    // Numbered lines are appended until the chunk holds at least 1 MiB.
    for (int i = 0; chunk.size() < (1 << 20); ++i) {
        chunk += "\x1b[3" + std::to_string(i % 8) + "mword" + std::to_string(i) + "\x1b[0m \x1b[1;9" +
                 std::to_string((i + 3) % 8) + "mbold\x1b[0m \x1b[38;5;" + std::to_string(i % 256) +
                 "mpal\x1b[48;2;" + std::to_string(i % 200) + ";40;90mtrue\x1b[0m 中文字符テスト " +
                 "plain text of the line " + std::to_string(i) + "\r\n";
    }
    // Whole chunks are written until at least `megabytes` MiB are out, so the file is a multiple
    // of the chunk size and a little over the size asked.
    for (size_t written = 0; written < megabytes << 20; written += chunk.size()) {
        out.write(chunk.data(), std::streamsize(chunk.size()));
    }
}

pid_t hostPid(const std::string& home) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        // Only numeric entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string args((std::istreambuf_iterator<char>(cmdline)), {});
        if (args.find("term-host") == std::string::npos) {
            continue;
        }
        std::ifstream environ(entry.path() / "environ");
        std::string env((std::istreambuf_iterator<char>(environ)), {});
        // The NUL after the value keeps a longer home that only starts with `home` from matching.
        if (env.find("HOME=" + home + std::string(1, '\0')) != std::string::npos) {
            return pid_t(std::atol(name.c_str()));
        }
    }
    return -1;
}

std::optional<std::string> startXvfb(pid_t& pid, const std::string& log) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With -displayfd 3, Xvfb writes its display number and a newline on fd 3, the write end of
    // the pipe.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", "3",   "-screen", "0",
                          "3600x900x24",   "-nolisten",  "tcp", nullptr};
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string text;
    char buf[32];
    pollfd p{fds[0], POLLIN, 0};
    // Each wait lasts up to 15 s, and the loop ends at a newline, a timeout, an error or end of
    // file.
    while (text.find('\n') == std::string::npos && ::poll(&p, 1, 15000) > 0) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        text.append(buf, size_t(n));
    }
    ::close(fds[0]);
    if (text.find('\n') == std::string::npos) {
        return std::nullopt;
    }
    // "1\n" from Xvfb gives ":1".
    return ":" + text.substr(0, text.find('\n'));
}

} // namespace termbench
