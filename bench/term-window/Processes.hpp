#pragma once
// What the terminal bench asks of the system: starting and reading processes, their memory and
// cores, the load, the file it prints, and the Xvfb it runs in.

#include <optional>
#include <sched.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace termbench {

// Starts `args` (an absolute program path first) with no input and its output appended to `log`;
// -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& args, const std::string& log);
// What the command prints on its output (its errors go nowhere).
std::string output(const std::vector<std::string>& args);
void xdo(const std::vector<std::string>& args);
long rssKiB(pid_t pid);
// Processor time (user and system) the process has used so far, in seconds; 0 when it is gone.
double cpuSeconds(pid_t pid);
// Context switches (voluntary and not) of every live thread of the process so far.
long contextSwitches(pid_t pid);
// "4-7" or "0,2,5-6" as a set of cores; none for a malformed list.
std::optional<cpu_set_t> parseCpus(const std::string& list);
// The cores a process may run on, as /proc shows them.
std::string cpusOf(pid_t pid);
std::string loadAverage();

struct Stats {
    double min, median, max;
};
Stats stats(std::vector<double> v);

// Lines of coloured words, 256-colour and true-colour runs and CJK text, as build logs and
// colourful listings give them.
void writeFile(const std::string& path, size_t megabytes);

// The session host started for this run: "term-host" with this run's home.
pid_t hostPid(const std::string& home);
// Starts Xvfb with a display of its choosing; that display (":N"), or nothing.
std::optional<std::string> startXvfb(pid_t& pid, const std::string& log);

} // namespace termbench
