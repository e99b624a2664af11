// What one start of the companion tool costs beside a static C program's start: `tovwelmo
// --version`, `tovwelmo hook` as an AI tool runs it on every prompt (the event on its standard
// input), and `tovwelmo status` and `status --line` as AI tools ask for the load, all with a fresh
// status file written by the running application. Runs the two in pairs, each first
// in every other pair, and prints the processor time, wall time and page faults of each with the
// min/median/max of the ratio. Target: at most 2x the static program. Never passes or fails. The
// machine gets sleeping processes up to about 300, so that the application's status file is as large
// as on a busy desktop.
//
//   bench-startup [PAIRS]

#include "bench/BenchChildren.hpp"
#include "bench/Result.hpp"
#include "core/common/Numbers.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double cpu = 0;
    double wall = 0;
    double faults = 0;
};

// One run to its end with `input` (a file) as its standard input; nothing when it failed.
std::optional<Run> runOnce(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& input) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    int r = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
        return std::nullopt;
    }
    int status = 0;
    rusage u{};
    while (::wait4(pid, &status, 0, &u) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    Run run;
    run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu =
        double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    run.faults = double(u.ru_minflt + u.ru_majflt);
    return run;
}

struct Spread {
    double min, median, max;
};
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}
std::string show(const Spread& s, int digits) {
    using welmo::formatFixed;
    return formatFixed(s.min, digits) + " / " + formatFixed(s.median, digits) + " / " +
           formatFixed(s.max, digits);
}

bool compare(const char* title, const std::vector<std::string>& ours, const std::vector<std::string>& env,
             const std::string& input, int pairs) {
    std::vector<double> cpu, wall, faults, oursCpu, floorCpu, oursFaults, floorFaults;
    const std::vector<std::string> floor{STATIC_C};
    for (int i = 0; i < pairs; ++i) {
        std::optional<Run> a, b;
        if (i % 2 == 0) {
            a = runOnce(ours, env, input);
            b = runOnce(floor, env, input);
        } else {
            b = runOnce(floor, env, input);
            a = runOnce(ours, env, input);
        }
        if (!a || !b) {
            std::fprintf(stderr, "bench-startup: %s failed\n", a ? "the static program" : ours[0].c_str());
            return false;
        }
        cpu.push_back(std::max(a->cpu, 1e-6) / std::max(b->cpu, 1e-6));
        wall.push_back(a->wall / b->wall);
        faults.push_back(a->faults / std::max(b->faults, 1.0));
        oursCpu.push_back(a->cpu * 1000);
        floorCpu.push_back(b->cpu * 1000);
        oursFaults.push_back(a->faults);
        floorFaults.push_back(b->faults);
    }
    std::printf("%s, %d pairs (min / median / max)\n", title, pairs);
    std::printf("  wall time ratio        %s   (target: at most 2x)\n", show(spread(wall), 2).c_str());
    std::printf("  processor time ratio   %s   ours %s ms, static %s ms\n", show(spread(cpu), 2).c_str(),
                show(spread(oursCpu), 2).c_str(), show(spread(floorCpu), 2).c_str());
    std::printf("  page faults            ours %s, static %s\n", show(spread(oursFaults), 0).c_str(),
                show(spread(floorFaults), 0).c_str());
    for (auto [measure, ratios] : {std::pair{"wall", &wall}, std::pair{"processor time", &cpu}}) {
        const Spread s = spread(*ratios);
        welmo::bench::result("bench-startup", title, "static C program", measure, s.min, s.median, s.max);
    }
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
    char folder[] = "/tmp/bench-startup-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string root = folder;
    ::mkdir((root + "/run").c_str(), 0700);
    const std::vector<std::string> env{"PATH=/usr/bin:/bin",
                                       "HOME=" + root,
                                       "XDG_DATA_HOME=" + root + "/data",
                                       "XDG_CONFIG_HOME=" + root + "/config",
                                       "XDG_CACHE_HOME=" + root + "/cache",
                                       "XDG_RUNTIME_DIR=" + root + "/run",
                                       "LANG=C.UTF-8"};
    const std::string event = root + "/event.json";
    if (FILE* f = std::fopen(event.c_str(), "w")) {
        std::fputs(R"({"hook_event_name":"UserPromptSubmit","session_id":"bench","prompt":"build it"})", f);
        std::fclose(f);
    }

    // About 300 processes, as on a busy desktop; more where the machine has more.
    std::optional<welmo::bench::Sleepers> sleepers;
    if (size_t now = welmo::bench::processCount(); now < 300) {
        sleepers.emplace(int(300 - now));
    }

    // The application keeps the status file fresh, as on a machine where it runs.
    std::vector<std::string> appEnv = env;
    appEnv.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> appArgs{const_cast<char*>(TOVIK_WELMO), nullptr};
    std::vector<char*> appEnvp;
    for (auto& e : appEnv) {
        appEnvp.push_back(e.data());
    }
    appEnvp.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t app = -1;
    ::posix_spawn(&app, appArgs[0], &quiet, nullptr, appArgs.data(), appEnvp.data());
    posix_spawn_file_actions_destroy(&quiet);
    const std::string status = root + "/data/TovikWelmo/status.json";
    for (int i = 0; i < 300 && ::access(status.c_str(), F_OK) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // Its sample covers every process; the file holds the heaviest of them.
    struct stat file {};
    ::stat(status.c_str(), &file);
    std::printf("%zu processes, a status file of %lld bytes\n", welmo::bench::processCount(),
                (long long)file.st_size);

    bool ok =
        compare("tovwelmo --version", {TOVWELMO, "--version"}, env, "/dev/null", pairs) &&
        compare("tovwelmo hook (a prompt, a fresh status file)", {TOVWELMO, "hook"}, env, event, pairs) &&
        compare("tovwelmo status (a fresh status file)", {TOVWELMO, "status"}, env, "/dev/null", pairs) &&
        compare("tovwelmo status --line (a fresh status file)", {TOVWELMO, "status", "--line"}, env,
                "/dev/null", pairs);

    if (app > 0) {
        ::kill(app, SIGTERM);
        ::waitpid(app, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return ok ? 0 : 1;
}
