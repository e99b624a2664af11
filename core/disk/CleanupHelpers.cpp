// What every finder and the run share: the path guard, the runner of outside programs, the running
// programs' paths, and version numbers read from texts.

#include "core/common/ChildProcess.hpp"
#include "core/common/PathText.hpp"
#include "core/disk/Cleanup.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/monitor/ProcessTable.hpp"
#include "platform/ProcessInfo.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

extern char** environ;

namespace welmo::Cleanup {

namespace {

std::atomic<double> gCommandLimit{120.0};
// Never destroyed: a thread of its own may still measure while the program exits.
std::mutex& gProgramsMutex = *new std::mutex;
Programs& gPrograms = *new Programs;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// No component of the absolute path, the last included, is a symbolic link. Components that do
// not exist cannot be links; what lies below them does not exist either.
bool goesThroughNoLink(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0) {
            return errno == ENOENT || errno == ENOTDIR;
        }
        if (S_ISLNK(st.st_mode)) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

std::string joined(const std::string& program, const std::vector<std::string>& arguments) {
    std::string out = program;
    for (const auto& a : arguments) {
        out += ' ';
        out += a;
    }
    return out;
}

} // namespace

bool isSafePath(const std::string& path) {
    return guardedPath(path).has_value();
}

std::optional<std::string> guardedPath(const std::string& path) {
    if (path.empty() || (path.front() != '/' && path.front() != '~')) {
        return std::nullopt;
    }
    if (path.front() == '~' && path.size() > 1 && path[1] != '/') {
        return std::nullopt; // another user's home
    }
    std::string home = DiskUsage::homePath();
    std::string standard = welmo::standardPath(expand(path, home));
    if (home.empty() || home == "/" || standard.compare(0, home.size() + 1, home + "/") != 0) {
        return std::nullopt;
    }
    if (standard.size() <= home.size() + 2 || !goesThroughNoLink(standard)) {
        return std::nullopt;
    }
    return standard;
}

double commandLimit() {
    return gCommandLimit.load();
}

void setCommandLimit(double seconds) {
    gCommandLimit = seconds;
}

std::optional<std::string> runCommand(const std::string& program, const std::vector<std::string>& arguments,
                                      std::string* output, const std::map<std::string, std::string>& extra) {
    welmo::ChildSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    if (!extra.empty()) {
        std::vector<std::string> env;
        for (char** e = environ; e && *e; ++e) {
            std::string entry(*e);
            if (!extra.count(entry.substr(0, entry.find('=')))) {
                env.push_back(std::move(entry));
            }
        }
        for (const auto& [key, value] : extra) {
            env.push_back(key + "=" + value);
        }
        spec.environment = std::move(env);
    }
    // The output is drained while the program runs, so a chatty one never stalls on a full pipe;
    // the same limit bounds the reading and the wait, and the whole process group is ended.
    spec.captureOutput = true;
    double ms = std::clamp(commandLimit() * 1000.0, 0.0, 1e12);
    spec.timeout = std::chrono::milliseconds(int64_t(ms));
    auto result = welmo::runChild(spec);
    if (!result.launched) {
        return program + " did not start";
    }
    if (result.timedOut) {
        return joined(program, arguments) + " timed out";
    }
    if (output) {
        *output = std::move(result.output);
    }
    if (result.signal != 0) {
        return joined(program, arguments) + " failed (" + std::to_string(result.signal) + ")";
    }
    if (result.exitCode != 0) {
        return joined(program, arguments) + " failed (" + std::to_string(result.exitCode) + ")";
    }
    return std::nullopt;
}

std::vector<std::string> runningPaths() {
    uint32_t me = platform::processInfo()->currentUid();
    std::vector<std::string> out;
    for (const auto& [pid, r] : ProcessTable::read(2.0)) {
        if (r.uid == me && !r.path.empty()) {
            out.push_back(r.path);
        }
    }
    return out;
}

bool runningIn(const std::vector<std::string>& paths, const std::string& path) {
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) {
        return p == path ||
               (p.size() > path.size() && p.compare(0, path.size(), path) == 0 && p[path.size()] == '/');
    });
}

std::optional<Version> versionNumbers(std::string_view text) {
    for (size_t start = 0; start < text.size(); ++start) {
        if (!isDigit(text[start]) || (start > 0 && (isDigit(text[start - 1]) || text[start - 1] == ','))) {
            continue;
        }
        // Greedy digit runs joined by single dots, at most four of them.
        std::vector<std::string_view> groups;
        size_t i = start;
        while (groups.size() < 4) {
            size_t from = i;
            while (i < text.size() && isDigit(text[i])) {
                ++i;
            }
            groups.push_back(text.substr(from, i - from));
            if (groups.size() < 4 && i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1])) {
                ++i;
                continue;
            }
            break;
        }
        if (groups.size() < 2) {
            continue;
        }
        Version v;
        for (auto g : groups) {
            int64_t n = 0;
            auto r = std::from_chars(g.data(), g.data() + g.size(), n);
            if (r.ec == std::errc() && r.ptr == g.data() + g.size()) {
                v.push_back(n);
            }
        }
        return v;
    }
    return std::nullopt;
}

bool isNewerVersion(const Version& a, const Version& b) {
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

Programs programs() {
    std::lock_guard lock(gProgramsMutex);
    return gPrograms;
}

void setPrograms(Programs p) {
    std::lock_guard lock(gProgramsMutex);
    gPrograms = std::move(p);
}

std::string temporaryFolder() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? std::string(t) : std::string("/tmp");
}

} // namespace welmo::Cleanup
