#include "core/monitor/Sampler.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/fake/StartedChild.hpp"
#include "platform/fake/TempDir.hpp"
#include "platform/linux/LinuxProcessInfo.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

using namespace welmo;
using namespace welmo::platform::fake;

namespace {

// What the long-lived sampler shows of the process, once it shows what `wanted` accepts; the last
// thing it showed when that does not come within a generous deadline (or nothing).
std::optional<ProcessSample> sampleOnce(Sampler& sampler, int32_t pid,
                                        const std::function<bool(const ProcessSample&)>& wanted) {
    std::optional<ProcessSample> last;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        sampler.sample();
        for (const auto& s : sampler.lastSamples()) {
            if (s.pid == pid) {
                last = s;
            }
        }
        if (last && wanted(*last)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return last;
}

// The machine's processes, with a count of the command lines asked of each.
class CountingProcessInfo final : public platform::ProcessInfo {
  public:
    int asked(int32_t pid) const {
        std::lock_guard lock(mutex_);
        auto it = asked_.find(pid);
        return it == asked_.end() ? 0 : it->second;
    }

    std::vector<int32_t> allPids() const override { return real_->allPids(); }
    std::optional<platform::ProcessBasics> basics(int32_t pid) const override { return real_->basics(pid); }
    std::vector<platform::ProcessEntry> everyProcess() const override { return real_->everyProcess(); }
    std::optional<platform::ProcessLink> link(int32_t pid) const override { return real_->link(pid); }
    std::optional<std::string> kernelName(int32_t pid) const override { return real_->kernelName(pid); }
    std::optional<std::vector<platform::KernelProcess>> kernelProcesses() const override {
        return real_->kernelProcesses();
    }
    std::optional<platform::ProcessCommandLine> commandLine(int32_t pid) const override {
        count(pid);
        return real_->commandLine(pid);
    }
    std::optional<platform::ProcessCommandLine> commandLineForName(int32_t pid) const override {
        count(pid);
        return real_->commandLineForName(pid);
    }
    bool isReaper(int32_t pid) const override { return real_->isReaper(pid); }
    bool hasResponsibilityQuery() const override { return real_->hasResponsibilityQuery(); }
    int32_t responsiblePid(int32_t pid) const override { return real_->responsiblePid(pid); }
    uint32_t currentUid() const override { return real_->currentUid(); }

  private:
    void count(int32_t pid) const {
        std::lock_guard lock(mutex_);
        ++asked_[pid];
    }

    std::shared_ptr<const platform::ProcessInfo> real_ = platform::makeLinuxProcessInfo();
    mutable std::mutex mutex_;
    mutable std::map<int32_t, int> asked_;
};

// The processor time the process has had so far, in ns; nothing once it has gone.
std::optional<uint64_t> ranFor(pid_t pid) {
    clockid_t clock{};
    timespec t{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0) {
        return std::nullopt;
    }
    return uint64_t(t.tv_sec) * 1'000'000'000u + uint64_t(t.tv_nsec);
}

// Whether the process's processor time moves past `before` within a generous deadline. The kernel
// charges a thread's run when it leaves the processor or at its next tick: a program that came in
// moments ago, still on its first run since it was woken, has not moved it yet, and until it has the
// process looks to the sampler as if it had not run.
bool ranPast(pid_t pid, uint64_t before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (auto now = ranFor(pid); !now || *now <= before; now = ranFor(pid)) {
        if (!now || std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether the process shows `arguments` (its command line as the kernel gives it) within a generous
// deadline: the program started in its place has come in.
bool shows(pid_t pid, const std::vector<std::string>& arguments) {
    std::string wanted;
    for (const auto& a : arguments) {
        wanted += a;
        wanted += '\0';
    }
    const std::string file = "/proc/" + std::to_string(pid) + "/cmdline";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (slurp(file) != wanted) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Whether the process sleeps within a generous deadline: a program that has just come in faults its
// pages in until it waits for its first line, and then it faults no more while it waits.
bool sleeps(pid_t pid) {
    const std::string file = "/proc/" + std::to_string(pid) + "/stat";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const std::string line = slurp(file);
        const size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A store folder of its own, and the programs the tests start: launcher scripts that end in a
// program named as they are (to 15 bytes), and a counter that starts itself again with its argument
// counted up.
struct Programs {
    TempDir tmp;
    Programs() : bin(tmp / "bin"), lib(tmp / "lib") {
        WelmoStore::setDirectory(tmp / "store");
        writeScript(bin + "/myviewer", kLauncherScript);
        writeScript(bin + "/welmo-long-name-first", kLauncherScript);
        writeScript(bin + "/counter", kCounterScript);
        std::filesystem::create_directories(lib);
        std::filesystem::create_symlink("/bin/sleep", lib + "/myviewer");
        std::filesystem::create_symlink("/bin/sleep", lib + "/welmo-long-name-second");
    }
    std::string bin;
    std::string lib;
};

// A child that takes a step whenever told, started as `arguments` with the addresses laid out at
// random or the same each time, under a long-lived sampler of its own.
struct SteppedRun {
    SteppedRun(const char* what, const std::vector<std::string>& arguments, bool fixedLayout)
        : what(std::string(what) + (fixedLayout ? ", laid out the same each time" : "")),
          child(arguments.front(), arguments, "", {"PATH=/usr/bin:/bin"}, StartedChild::Steps{fixedLayout}) {}
    std::string what;
    Sampler sampler{WelmoConfig::defaults()};
    StartedChild child;
};

// What the long-lived sampler shows of the process at its next sample alone.
std::optional<ProcessSample> nextSample(Sampler& sampler, int32_t pid) {
    sampler.sample();
    for (const auto& s : sampler.lastSamples()) {
        if (s.pid == pid) {
            return s;
        }
    }
    return std::nullopt;
}

} // namespace

// A process keeps its pid and start time when it starts another program, and the kernel's name
// stays when the new program is named as the old one was (to 15 bytes): the sampler shows the new
// program's path, command line and category all the same, at every step, with the addresses laid
// out at random or (as under `setarch -R`) the same each time.
TEST(SamplerFollowsExec, AProgramStartedInThePlaceOfAnotherUnderTheSameName) {
    const Programs programs;
    const std::string& bin = programs.bin;
    const std::string& lib = programs.lib;

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        // The arguments shown before the first step and after each step, and the category and
        // name after the last.
        std::vector<std::string> shown;
        ProcessCategory category;
        std::string name;
    } cases[] = {
        {"a launcher script that ends in the real program",
         {bin + "/myviewer", lib + "/myviewer", "600"},
         {"/bin/sh " + bin + "/myviewer " + lib + "/myviewer 600", lib + "/myviewer 600"},
         ProcessCategory::userApp,
         "myviewer"},
        {"two programs whose names share their first 15 bytes",
         {bin + "/welmo-long-name-first", lib + "/welmo-long-name-second", "600"},
         {"/bin/sh " + bin + "/welmo-long-name-first " + lib + "/welmo-long-name-second 600",
          lib + "/welmo-long-name-second 600"},
         ProcessCategory::userApp,
         "welmo-long-name-second"},
        {"a program that starts itself again, twice",
         {bin + "/counter", "1"},
         {"/bin/sh " + bin + "/counter 1", "/bin/sh " + bin + "/counter 2", "/bin/sh " + bin + "/counter 3"},
         ProcessCategory::system,
         "sh"},
        {"a program that starts itself again, five times",
         {bin + "/counter", "1"},
         {"/bin/sh " + bin + "/counter 1", "/bin/sh " + bin + "/counter 2", "/bin/sh " + bin + "/counter 3",
          "/bin/sh " + bin + "/counter 4", "/bin/sh " + bin + "/counter 5", "/bin/sh " + bin + "/counter 6"},
         ProcessCategory::system,
         "sh"},
    };
    for (const bool fixedLayout : {false, true}) {
        for (const auto& c : cases) {
            SteppedRun run(c.what, c.arguments, fixedLayout);
            auto& [what, sampler, child] = run;
            ASSERT_TRUE(child) << what;
            for (size_t step = 0; step < c.shown.size(); ++step) {
                if (step > 0) {
                    ASSERT_TRUE(child.step()) << what;
                }
                auto shown = sampleOnce(sampler, child.pid(),
                                        [&](const ProcessSample& s) { return s.arguments == c.shown[step]; });
                ASSERT_TRUE(shown) << what;
                ASSERT_EQ(shown->arguments, c.shown[step]) << what << ", step " << step;
            }
            auto last = sampleOnce(sampler, child.pid(), [](const ProcessSample&) { return true; });
            ASSERT_TRUE(last) << what;
            EXPECT_EQ(last->name, c.name) << what;
            EXPECT_EQ(last->category, c.category) << what;
        }
    }
}

// A process that runs on every pass without starting another program keeps its program: its command
// line is asked once, with its addresses laid out at random or (as under `setarch -R`, a debuggee
// under gdb, a machine without randomization) the same each time. Laid out the same, one that also
// faults as it runs (here its pages after each fork), as a program started in its place would, is
// asked again at most once every few passes. Its shell is a copy of its own: the shell's own file
// is opened whenever another program on the machine starts a shell.
TEST(SamplerFollowsExec, AProcessThatRunsOnEveryPassIsAskedItsCommandLineOnce) {
    TempDir tmp;
    WelmoStore::setDirectory(tmp / "store");
    const std::string shell = tmp / "bin/shell";
    std::filesystem::create_directories(tmp / "bin");
    ASSERT_TRUE(std::filesystem::copy_file(std::filesystem::canonical("/bin/sh"), shell));
    constexpr int kEvery = int(platform::linuxfs::kRecheckEvery);
    constexpr int kPasses = 3 * kEvery;
    struct Case {
        const char* what;
        std::string script;
        // The fewest and the most command lines asked, laid out the same each time.
        int fewest;
        int most;
    } cases[] = {
        {"a loop", "#!" + shell + "\nwhile read line; do :; done\n", 1, 1},
        {"a loop that forks", "#!" + shell + "\nwhile read line; do (:); done\n", 2, 1 + kPasses / kEvery},
    };
    for (const auto& c : cases) {
        const std::string looper = tmp / "bin/looper";
        writeScript(looper, c.script.c_str());
        for (const bool fixedLayout : {false, true}) {
            const std::string what = std::string(c.what) +
                                     (fixedLayout ? ", laid out the same each time" : ", laid out at random");
            auto counting = std::make_shared<CountingProcessInfo>();
            platform::ScopedOverride useCounting(platform::processInfoSlot(),
                                                 std::shared_ptr<const platform::ProcessInfo>(counting));
            Sampler sampler(WelmoConfig::defaults());
            StartedChild child(looper, {looper}, "", {"PATH=/usr/bin:/bin"},
                               StartedChild::Steps{fixedLayout});
            ASSERT_TRUE(child) << what;
            ASSERT_TRUE(shows(child.pid(), {shell, looper})) << what;
            // Looked at while it still starts, it would have faulted since its first look.
            ASSERT_TRUE(sleeps(child.pid())) << what;
            auto first = nextSample(sampler, child.pid());
            ASSERT_TRUE(first) << what;
            EXPECT_EQ(first->arguments, shell + " " + looper) << what;
            for (int pass = 0; pass < kPasses; ++pass) {
                // It runs between each pass and the next: its processor time moves.
                const auto before = ranFor(child.pid());
                ASSERT_TRUE(before && child.step()) << what;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (ranFor(child.pid()) == before && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                auto shown = nextSample(sampler, child.pid());
                ASSERT_TRUE(shown) << what;
                EXPECT_EQ(shown->arguments, shell + " " + looper) << what << ", pass " << pass;
            }
            EXPECT_GE(counting->asked(child.pid()), fixedLayout ? c.fewest : 1) << what;
            EXPECT_LE(counting->asked(child.pid()), fixedLayout ? c.most : 1) << what;
        }
    }
}

// A program started in the place of another shows at the sampler's next sample once it runs (once
// the kernel has charged that run to it), laid out at random or the same each time: under another
// name sharing the first 15 bytes, or the same program with arguments of another length or exactly
// as long (which, laid out the same, only its faults and the opening of its program file show),
// right after the last one showed or long after.
TEST(SamplerFollowsExec, AProgramStartedInItsPlaceShowsAtTheNextSample) {
    const Programs programs;
    const std::string& bin = programs.bin;
    const std::string& lib = programs.lib;
    const std::string counter = bin + "/counter";
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        // The steps taken before the one looked at (the first start of the counter also moves its
        // environment, which the shell adds to).
        int stepsBefore;
        // Passes enough for the last look at the first program to have aged go by before the step.
        bool aged;
        // As the kernel gives them once the program started in its place has come in, and as the
        // sampler joins them.
        std::vector<std::string> after;
        std::string shown;
    } cases[] = {
        {"another program under a name sharing the first 15 bytes",
         {bin + "/welmo-long-name-first", lib + "/welmo-long-name-second", "600"},
         0,
         false,
         {lib + "/welmo-long-name-second", "600"},
         lib + "/welmo-long-name-second 600"},
        {"the same program with a longer argument",
         {counter, "8"},
         1,
         false,
         {"/bin/sh", counter, "10"},
         "/bin/sh " + counter + " 10"},
        {"the same program with an argument as long, twice in a row",
         {counter, "4"},
         2,
         false,
         {"/bin/sh", counter, "7"},
         "/bin/sh " + counter + " 7"},
        {"the same program with an argument as long, long after",
         {counter, "5"},
         1,
         true,
         {"/bin/sh", counter, "7"},
         "/bin/sh " + counter + " 7"},
    };
    for (const bool fixedLayout : {false, true}) {
        for (const auto& c : cases) {
            SteppedRun run(c.what, c.arguments, fixedLayout);
            auto& [what, sampler, child] = run;
            ASSERT_TRUE(child) << what;
            ASSERT_TRUE(sampleOnce(sampler, child.pid(), [](const ProcessSample& s) {
                return !s.arguments.empty();
            })) << what;
            for (int step = 0; step < c.stepsBefore; ++step) {
                ASSERT_TRUE(child.step()) << what;
                auto counted = c.after;
                counted.back() = std::to_string(std::stoi(c.after.back()) - c.stepsBefore + step);
                ASSERT_TRUE(shows(child.pid(), counted)) << what;
                ASSERT_TRUE(sampleOnce(sampler, child.pid(), [&](const ProcessSample& s) {
                    return s.arguments == "/bin/sh " + counter + " " + counted.back();
                })) << what;
            }
            for (uint64_t pass = 0; c.aged && pass < platform::linuxfs::kRecheckEvery; ++pass) {
                sampler.sample();
            }
            // Read after the sampler's last look: the clock only grows, so once it is past this
            // the sampler finds that the process ran since.
            const auto before = ranFor(child.pid());
            ASSERT_TRUE(before) << what;
            ASSERT_TRUE(child.step()) << what;
            ASSERT_TRUE(shows(child.pid(), c.after)) << what;
            ASSERT_TRUE(ranPast(child.pid(), *before)) << what;
            auto shown = nextSample(sampler, child.pid());
            ASSERT_TRUE(shown) << what;
            EXPECT_EQ(shown->arguments, c.shown) << what;
        }
    }
}
