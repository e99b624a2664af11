// What one start of the companion tool costs beside a static C program's start: `tovwelmo
// --version`, `tovwelmo hook` as an AI tool runs it on every prompt (the event on its standard
// input), and `tovwelmo status` and `status --line` as AI tools ask for the load, all with a fresh
// status file written by the running application. Runs the two in pairs, each first
// in every other pair, and prints the processor time, wall time and page faults of each with the
// min/median/max of the ratio. Target: at most 2x the static program. Then the hook, linked as the
// tool is, with the status file read by the store's reader (straight from its text where it is
// sure) beside the same hook reading it through the tree alone: on the application's file and on
// one filled to what the sampler keeps. Never passes or fails. The machine gets sleeping processes
// up to about 300, so that the application's status file is as large as on a busy desktop.
//
// With `--against FOLDER` the peer is another build of the tool instead (FOLDER holds its `tovwelmo`
// with the programs beside it): `hook`, `status` and `status --line` of both builds, pair by pair,
// on four stores: the running application's; one whose status file is filled to what the sampler
// keeps; one whose file holds 1,500 processes, which the application never writes; and one of a
// nearly full disk with 30 days of hourly free-space readings, which `status` then reads. So a build
// with a fast path is weighed against one without it through the starts AI tools make.
//
//   bench-startup [PAIRS] [--against FOLDER]

#include "bench/BenchChildren.hpp"
#include "bench/Result.hpp"
#include "bench/startup/StatusFiles.hpp"
#include "core/common/Json.hpp"
#include "core/common/Numbers.hpp"
#include "platform/Files.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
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

// Where the commands run: their environment, and what makes its status file fresh before a pair.
struct Store {
    std::string name; // "" for the application's own
    std::vector<std::string> env;
    std::function<void()> refresh = [] {};
};

// Ours beside a peer through the same commands: `ours` and `theirs` are whole command lines.
bool compare(const std::string& title, const std::vector<std::string>& ours,
             const std::vector<std::string>& theirs, const std::string& peer, const Store& store,
             const std::string& input, int pairs, const char* target = "") {
    std::vector<double> cpu, wall, faults, oursCpu, peerCpu, oursFaults, peerFaults;
    for (int i = 0; i < pairs; ++i) {
        store.refresh();
        std::optional<Run> a, b;
        if (i % 2 == 0) {
            a = runOnce(ours, store.env, input);
            b = runOnce(theirs, store.env, input);
        } else {
            b = runOnce(theirs, store.env, input);
            a = runOnce(ours, store.env, input);
        }
        if (!a || !b) {
            std::fprintf(stderr, "bench-startup: %s failed\n", (a ? theirs : ours)[0].c_str());
            return false;
        }
        cpu.push_back(std::max(a->cpu, 1e-6) / std::max(b->cpu, 1e-6));
        wall.push_back(a->wall / b->wall);
        faults.push_back(a->faults / std::max(b->faults, 1.0));
        oursCpu.push_back(a->cpu * 1000);
        peerCpu.push_back(b->cpu * 1000);
        oursFaults.push_back(a->faults);
        peerFaults.push_back(b->faults);
    }
    std::printf("%s, %d pairs (min / median / max)\n", title.c_str(), pairs);
    std::printf("  wall time ratio        %s%s\n", show(spread(wall), 2).c_str(), target);
    std::printf("  processor time ratio   %s   ours %s ms, the peer's %s ms\n", show(spread(cpu), 2).c_str(),
                show(spread(oursCpu), 2).c_str(), show(spread(peerCpu), 2).c_str());
    std::printf("  page faults            ours %s, the peer's %s\n", show(spread(oursFaults), 0).c_str(),
                show(spread(peerFaults), 0).c_str());
    for (auto [measure, ratios] : {std::pair{"wall", &wall}, std::pair{"processor time", &cpu}}) {
        const Spread s = spread(*ratios);
        welmo::bench::result("bench-startup", title, peer, measure, s.min, s.median, s.max);
    }
    std::fflush(stdout);
    return true;
}

// The tool's command `words` beside the same command of `peer` (another build's tovwelmo), or beside
// the static C program when `peer` is empty.
bool compareTool(const char* what, const std::vector<std::string>& words, const std::string& peer,
                 const Store& store, const std::string& input, int pairs) {
    std::vector<std::string> ours{TOVWELMO}, theirs{peer.empty() ? STATIC_C : peer};
    ours.insert(ours.end(), words.begin(), words.end());
    if (!peer.empty()) {
        theirs.insert(theirs.end(), words.begin(), words.end());
    }
    const std::string title = what + (store.name.empty() ? std::string() : ", " + store.name);
    return compare(title, ours, theirs, peer.empty() ? "static C program" : "the build of " + peer, store,
                   input, pairs, peer.empty() ? "   (target: at most 2x)" : "");
}

// What Claude Code hands a hook on a prompt: the session's fields and a prompt of a few kilobytes,
// pasted output with escapes and non-ASCII text included.
std::string promptEvent() {
    std::string prompt = "The build fails again after the merge; here is what make printed:\n";
    for (int i = 0; prompt.size() < 3000; ++i) {
        prompt += "src/net/Channel.cpp:" + std::to_string(120 + i) +
                  ":9: error: \"Frame\" has no member named 'seal' — исправь, пожалуйста\n\t";
    }
    std::string event = R"({"session_id":"5f0c2d1e-8a47-4b5e-9c3f-2d7e1a6b9c40",)"
                        R"("transcript_path":"/home/ana/.claude/projects/-home-ana-src/5f0c2d1e.jsonl",)"
                        R"("cwd":"/home/ana/src","permission_mode":"default",)"
                        R"("hook_event_name":"UserPromptSubmit","prompt":)";
    welmo::json::appendString(event, prompt, false);
    return event + "}";
}

// A store of its own under `root` whose status file is `snapshot`, dated anew before each pair.
Store madeStore(const std::string& name, const std::string& root, const std::vector<std::string>& base,
                welmo::WelmoSnapshot snapshot) {
    Store store{name, base, {}};
    for (auto& e : store.env) {
        if (e.rfind("XDG_DATA_HOME=", 0) == 0) {
            e = "XDG_DATA_HOME=" + root + "/data";
        }
    }
    const std::string file = root + "/data/TovikWelmo/status.json";
    store.refresh = [file, snapshot]() mutable {
        snapshot.metrics.timestamp = welmo::Clock::now();
        welmo::bench::writeStoreFile(file, welmo::json::encode(snapshot).value_or(""));
    };
    return store;
}

} // namespace

int main(int argc, char** argv) {
    int pairs = 200;
    std::string peer; // another build's tovwelmo; none: the static C program
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--against") == 0 && i + 1 < argc) {
            peer = std::string(argv[++i]) + "/tovwelmo";
        } else {
            pairs = std::max(5, std::atoi(argv[i]));
        }
    }
    if (!peer.empty() && ::access(peer.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench-startup: no tovwelmo to run in %s\n", peer.c_str());
        return 2;
    }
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
    welmo::bench::writeStoreFile(event, promptEvent());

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

    auto snapshot = welmo::json::decode<welmo::WelmoSnapshot>(welmo::platform::readFile(status).value_or(""));
    if (!snapshot) {
        std::fprintf(stderr, "bench-startup: the application wrote no status file\n");
        return 1;
    }
    using namespace welmo::bench;
    const Store own{"", env, [] {}};
    const Store largest = madeStore("the status file filled to what the sampler keeps", root + "/filled", env,
                                    filled(*snapshot));
    bool ok = true;
    if (peer.empty()) {
        ok =
            compareTool("tovwelmo --version", {"--version"}, peer, own, "/dev/null", pairs) &&
            compareTool("tovwelmo hook (a prompt, a fresh status file)", {"hook"}, peer, own, event, pairs) &&
            compareTool("tovwelmo status (a fresh status file)", {"status"}, peer, own, "/dev/null", pairs) &&
            compareTool("tovwelmo status --line (a fresh status file)", {"status", "--line"}, peer, own,
                        "/dev/null", pairs);
        // The quick reader: the same hook, the status file read straight from its text or through the tree.
        for (const Store* store : {&own, &largest}) {
            ok = ok && compare("tovwelmo hook, the status file read straight from its text" +
                                   (store->name.empty() ? std::string() : ", " + store->name),
                               {HOOK, "store"}, {HOOK, "tree"}, "the same read through the tree alone",
                               *store, event, pairs);
        }
    } else {
        const Store stores[] = {own, largest,
                                madeStore("a status file of 1,500 processes, made by hand", root + "/many",
                                          env, withProcesses(*snapshot, 1500)),
                                madeStore("a nearly full disk, 30 days of free-space history", root + "/full",
                                          env, nearlyFull(*snapshot, root + "/full/data/TovikWelmo"))};
        for (const auto& store : stores) {
            ok = ok &&
                 compareTool("tovwelmo hook (a prompt, a fresh status file)", {"hook"}, peer, store, event,
                             pairs) &&
                 compareTool("tovwelmo status (a fresh status file)", {"status"}, peer, store, "/dev/null",
                             pairs) &&
                 compareTool("tovwelmo status --line (a fresh status file)", {"status", "--line"}, peer,
                             store, "/dev/null", pairs);
        }
    }

    if (app > 0) {
        ::kill(app, SIGTERM);
        ::waitpid(app, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return ok ? 0 : 1;
}
