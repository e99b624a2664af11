// Runs the built companion tool against a store in a temporary folder.

#include "BuiltTool.hpp"
#include "core/common/ChildProcess.hpp"
#include "core/compact/CompactStatus.hpp"
#include "core/store/StatusFile.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "platform/fake/FakeProcessInfo.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/monitor/Snapshots.hpp"
#include "tools/tovwelmo/Commands.hpp"

#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace welmo;
using testing_tovwelmo::toolPath;

using namespace test_snapshots;
using platform::fake::TempDir;

namespace {

// Each test gets its own temporary folder, and the store is placed at data/TovikWelmo inside it,
// the same data folder that runFull below points the full tool at through XDG_DATA_HOME.
class TovwelmoStatus : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipped rather than failed when the built tool is not there, so the rest of the suite
        // still runs.
        if (!platform::pathExists(toolPath())) {
            GTEST_SKIP() << "no tool at " << toolPath();
        }
        WelmoStore::setDirectory(tmp / "data/TovikWelmo");
    }
    // Every run is given the temporary folder as its first argument, the folder whose data
    // subfolder SetUp put the store in.
    welmo::ChildResult run(std::vector<std::string> args) {
        return testing_tovwelmo::runTool(tmp.path(), std::move(args));
    }
    TempDir tmp;
};

} // namespace

TEST_F(TovwelmoStatus, FreshStatusFileIsUsedAsItIs) {
    auto s = busyMachine();
    // A timestamp of now makes the written file fresh; busyMachine's own timestamp is old, as the
    // stale test relies on.
    s.metrics.timestamp = welmo::Clock::now();
    WelmoStore::writeStatus(s);
    auto line = run({"status", "--line"});
    ASSERT_TRUE(line.succeeded()) << line.error;
    // Only an exact match with the line made from the written snapshot shows the file was used as
    // it is and no new sample was taken.
    EXPECT_EQ(line.output, Compact::statusLine(s) + "\n");
    auto json = run({"status", "--top", "0"});
    ASSERT_TRUE(json.succeeded()) << json.error;
    auto parsed = welmo::json::parse(json.output);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["level"], "busy");
    // With --top 0 the key is left out entirely, not given as an empty list.
    EXPECT_FALSE(parsed->contains("top_processes"));
}

// `tovwelmo` answers status from a fresh file itself, without the full tool's start, where it can
// be sure of the answer, and hands everything else over: either way each form prints what the full
// tool prints, with the same exit status.
TEST_F(TovwelmoStatus, TheFrontAnswersAsTheFullToolDoes) {
    auto s = busyMachine();
    s.metrics.timestamp = welmo::Clock::now();
    s.processes = {sample(4101, "node", ProcessCategory::aiTask, 80, 1 << 30),
                   sample(4102, "make", ProcessCategory::aiTask, 40, 1 << 20),
                   sample(4103, "Safari", ProcessCategory::userApp, 20, 1 << 28)};
    s.processes[0].agentPid = 4100;
    // Plain ASCII, long enough to be cut, but cut without any Unicode rule.
    s.processes[0].arguments = "node " + std::string(300, 'x') + " --watch";
    // Characters the front cannot cut without the Unicode rules: past 160, after combining marks.
    s.processes[1].arguments =
        "make " + std::string(200, 'e') + std::string("\xCC\x81") + std::string(100, 'y');
    s.processes[2].arguments = std::string(170, 'e') + "\xCC\x81";
    // Only the first two are AI tasks; the third, a user app, appears among the processes alone.
    s.aiTasks = {s.processes[0], s.processes[1]};
    WelmoStore::writeStatus(s);
    // The full tool is looked for beside the front, so both come from the same build.
    const std::string full = platform::parentPath(toolPath()) + "/tovwelmo-full";
    auto runFull = [&](std::vector<std::string> args) {
        ChildSpec spec{full, std::move(args)};
        // The full tool gets only these three variables, which lead it to the store SetUp wrote
        // to.
        spec.environment = std::vector<std::string>{"XDG_DATA_HOME=" + tmp.path() + "/data",
                                                    "HOME=" + tmp.path(), "PATH=/usr/bin:/bin"};
        spec.captureError = true;
        spec.timeout = std::chrono::seconds(20);
        return runChild(spec);
    };
    // The refused forms are here too: out-of-range counts, a duplicate flag, a missing value, an
    // unknown option and a stray word, so refusals must match as well as answers.
    const std::vector<std::vector<std::string>> forms = {
        {"status"},
        {"status", "--line"},
        {"status", "--top", "0"},
        {"status", "--top", "1", "--pretty"},
        {"status", "--interval", "0.5", "--top", "1"},
        {"status", "--top", "2"}, // the second entry's command needs the Unicode rules
        {"status", "--line", "--top", "3", "--interval", "60"},
        {"status", "--top", "1001"},
        {"status", "--interval", "61"},
        {"status", "--top", "-1"},
        {"status", "--line", "--line"},
        {"status", "--top"},
        {"status", "--colour"},
        {"status", "extra"},
    };
    for (const auto& form : forms) {
        std::string label;
        for (const auto& word : form) {
            label += word + " ";
        }
        // The same form is given to the front and to the full tool, and exit status, output and
        // error text must all be equal byte for byte.
        auto ours = run(form);
        auto theirs = runFull(form);
        EXPECT_EQ(ours.exitCode, theirs.exitCode) << label;
        EXPECT_EQ(ours.output, theirs.output) << label;
        EXPECT_EQ(ours.error, theirs.error) << label;
    }
    // The one the front cannot cut is still cut by the full tool.
    auto parsed = welmo::json::parse(run({"status", "--top", "3"}).output);
    ASSERT_TRUE(parsed);
    // All three entries come through, including the two whose commands needed the Unicode rules to
    // cut.
    EXPECT_EQ((*parsed)["top_processes"].size(), 3u);
}

TEST_F(TovwelmoStatus, StaleStatusFileMeansASampleOfItsOwn) {
    auto s = busyMachine(); // taken in 2026-12-12 13:05, long ago for this run
    WelmoStore::writeStatus(s);
    // The stale file forces a sample; with --top 3 the list is present and holds no more than
    // three entries, fewer if the machine shows fewer.
    auto json = run({"status", "--interval", "0.2", "--top", "3"});
    ASSERT_TRUE(json.succeeded()) << json.error;
    auto parsed = welmo::json::parse(json.output);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->contains("top_processes"));
    EXPECT_LE((*parsed)["top_processes"].size(), 3u);
    // A time unlike the file's shows the answer came from the tool's own sample.
    EXPECT_NE((*parsed)["time"], "2026-12-12T13:05:00Z");
    auto line = run({"status", "--line", "--interval", "0"});
    ASSERT_TRUE(line.succeeded()) << line.error;
    // The line form keeps its usual start whatever the answer came from.
    EXPECT_EQ(line.output.rfind("Mac load ", 0), 0u);
}

// Each malformed call ends with exit status 2 and the usage text on the error stream.
TEST_F(TovwelmoStatus, BadArgumentsAreRefused) {
    for (auto args : std::vector<std::vector<std::string>>{{"status", "--top"},
                                                           {"status", "--top", "many"},
                                                           {"status", "--interval", "-1"},
                                                           {"status", "--colour"}}) {
        auto r = run(args);
        EXPECT_EQ(r.exitCode, 2) << args.back();
        EXPECT_NE(r.error.find("usage: tovwelmo status"), std::string::npos);
    }
    // A count of processes below 0 or beyond what is listed is refused, not taken silently.
    for (const char* top : {"-1", "1001", "-9223372036854775808"}) {
        auto r = run({"status", "--top", top});
        EXPECT_EQ(r.exitCode, 2) << top;
        EXPECT_EQ(r.error,
                  std::string("error: --top must be from 0 to 1000, not \"") + top +
                      "\"\nusage: tovwelmo status [--line] [--top N] [--pretty] [--interval SECONDS]\n");
        // A refusal prints nothing on standard output.
        EXPECT_EQ(r.output, "");
    }
    auto version = run({"--version"});
    EXPECT_TRUE(version.succeeded());
    // --version is accepted without the status command and names the tool first.
    EXPECT_EQ(version.output.rfind("tovwelmo ", 0), 0u);
}

TEST_F(TovwelmoStatus, StatusFileThatIsNoRegularFileMeansASampleOfItsOwn) {
    // Each row plants something other than a regular file where status.json goes: a FIFO, whose
    // opening for reading blocks until a writer comes, and a link to /dev/zero, whose reading
    // never ends.
    const std::pair<const char*, std::function<void(const std::string&)>> rows[] = {
        {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to /dev/zero",
         [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }},
    };
    for (const auto& [what, plant] : rows) {
        // The old entry is removed and the folder made again on each round, so the second row does
        // not meet the first row's pipe.
        std::string p = WelmoStore::path("status.json");
        platform::removePath(p);
        platform::createDirectories(WelmoStore::directory());
        plant(p);
        // The tool's own limit is one sample; answering at all means it answered within it.
        auto line = run({"status", "--line", "--interval", "0"});
        ASSERT_TRUE(line.succeeded()) << what << ": " << line.error;
        EXPECT_EQ(line.output.rfind("Mac load ", 0), 0u) << what;
    }
}

TEST_F(TovwelmoStatus, TextsOfTheStatusFileReachTheTerminalWithoutControls) {
    // The fields are laced with escape sequences, a NUL, a DEL and a two-byte C1 control.
    auto s = busyMachine();
    s.metrics.timestamp = welmo::Clock::now();
    s.metrics.thermalState = "\x1b]0;owned\x07nominal";
    s.metrics.memory.pressure = std::string("warn") + '\0' + "ing\x1b[2J\x7f\xC2\x9B[31m";
    s.metrics.volumes[0].name = "Data\r\n\x1b[1A";
    s.assessment.reasons = {"CPU\x1b[5m 45%"};
    WelmoStore::writeStatus(s);
    // Line feeds between tokens are the pretty form's own.
    auto hasControls = [](const std::string& text, bool lineFeeds) {
        for (size_t i = 0; i < text.size(); ++i) {
            auto c = (unsigned char)text[i];
            bool c1 = c == 0xC2 && i + 1 < text.size() && (unsigned char)text[i + 1] <= 0x9F;
            if ((c < 0x20 && !(lineFeeds && c == '\n')) || c == 0x7F || c1) {
                return true;
            }
        }
        return false;
    };
    auto line = run({"status", "--line"});
    ASSERT_TRUE(line.succeeded()) << line.error;
    ASSERT_EQ(line.output.back(), '\n');
    // The final line feed is the line's own end, so it is left out of the check.
    EXPECT_FALSE(hasControls(line.output.substr(0, line.output.size() - 1), false)) << line.output;
    // The escape and the bell in the thermal text are each replaced by the same three bytes, and
    // the printable characters around them stay.
    EXPECT_NE(line.output.find("thermal \xEF\xBF\xBD]0;owned\xEF\xBF\xBDnominal"), std::string::npos);
    for (bool pretty : {false, true}) {
        std::vector<std::string> args = {"status", "--top", "0"};
        if (pretty) {
            args.push_back("--pretty");
        }
        auto json = run(args);
        ASSERT_TRUE(json.succeeded()) << json.error;
        EXPECT_FALSE(hasControls(json.output, true)) << json.output;
        auto parsed = welmo::json::parse(json.output);
        ASSERT_TRUE(parsed);
        // In JSON the controls are escaped, so parsing gives back the original text, NUL included.
        EXPECT_EQ((*parsed)["thermal"], s.metrics.thermalState); // escaped, not lost
        EXPECT_EQ((*parsed)["memory"]["pressure"], s.metrics.memory.pressure);
    }
}

namespace {

// Sources that answer at once, except the one a test makes wait for ever.
tovwelmo::StatusSources standIns() {
    // Every source answers at once: no store problem, no status file, the default configuration,
    // and a busy machine with a single process.
    tovwelmo::StatusSources s;
    s.statusFile = "/store/status.json";
    s.configFile = "/store/config.json";
    s.storeProblem = [] { return std::nullopt; };
    // An empty result stands for no usable status file, so status must take a sample of its own.
    s.readStatus = [] { return std::optional<WelmoSnapshot>(); };
    s.loadConfig = [] { return WelmoConfig::defaults(); };
    s.sample = [](const WelmoConfig&, double) {
        auto snapshot = busyMachine();
        snapshot.processes = {sample(1, "init", ProcessCategory::system)};
        return snapshot;
    };
    s.findAgent = [] {};
    s.sampleOverhead = 0.2;
    return s;
}

void forEver() {
    // Kept for the life of the process and never broken, so a stalled thread stays stalled.
    static auto* never = new std::promise<void>();
    static std::shared_future<void> shared = never->get_future().share();
    // Each call waits on its own copy of the shared future, so several stalled threads can wait at
    // once.
    std::shared_future<void>(shared).wait();
}

// The exit status and the two captured streams of one in-process status call.
struct Ran {
    int code;
    std::string out;
    std::string err;
};

// Runs the status command inside this process, writing into memory streams instead of the
// terminal.
Ran runStatus(const tovwelmo::Args& args, const tovwelmo::StatusSources& sources) {
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0, errSize = 0;
    FILE* out = ::open_memstream(&outText, &outSize);
    FILE* err = ::open_memstream(&errText, &errSize);
    int code = tovwelmo::status(args, sources, out, err);
    // The buffers and sizes are only complete once the streams are closed, so they are read after
    // fclose and freed after copying.
    std::fclose(out);
    std::fclose(err);
    Ran r{code, std::string(outText, outSize), std::string(errText, errSize)};
    std::free(outText);
    std::free(errText);
    return r;
}

} // namespace

// Each row stalls one source for ever; status must still return, with exit status 1, nothing on
// standard output and the stalled source named after the time limit.
TEST(TovwelmoStatusLimit, SaysWhatDidNotAnswer) {
    using Sources = tovwelmo::StatusSources;
    const std::vector<std::tuple<const char*, std::function<void(Sources&)>, std::string>> rows = {
        {"status file",
         [](Sources& s) {
             s.readStatus = [] {
                 forEver();
                 return std::optional<WelmoSnapshot>();
             };
         },
         "the status file /store/status.json did not answer\n"},
        {"configuration",
         [](Sources& s) {
             s.loadConfig = [] {
                 forEver();
                 return WelmoConfig::defaults();
             };
         },
         "the configuration file /store/config.json did not answer\n"},
        {"sample",
         [](Sources& s) {
             s.sample = [](const WelmoConfig&, double) {
                 forEver();
                 return WelmoSnapshot();
             };
         },
         "the sample of the machine did not answer (processes stuck in the kernel?)\n"},
        {"agent", [](Sources& s) { s.findAgent = [] { forEver(); }; },
         "the search for the calling agent did not answer (processes stuck in the kernel?)\n"},
    };
    for (const auto& [what, stall, message] : rows) {
        auto sources = standIns();
        stall(sources);
        auto r = runStatus({"--interval", "0", "--top", "0"}, sources);
        EXPECT_EQ(r.code, 1) << what;
        EXPECT_TRUE(r.out.empty()) << what;
        EXPECT_EQ(r.err, "tovwelmo: no answer within 0.3 s: " + message) << what;
    }
    // The same sources without a stall answer.
    auto r = runStatus({"--line", "--interval", "0"}, standIns());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Mac load BUSY", 0), 0u);
}

TEST(TovwelmoStatusLimit, AStoreFolderNotUsedIsNamedAndTheAnswerStillComes) {
    auto sources = standIns();
    // The problem text carries an escape sequence; it is reported with the escape replaced, and
    // the answer still follows with exit status 0.
    sources.storeProblem = [] {
        return std::optional<std::string>(
            "the store folder /x\x1b[2J belongs to another user; it is not used");
    };
    auto r = runStatus({"--line", "--interval", "0"}, sources);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err,
              "tovwelmo: the store folder /x\xEF\xBF\xBD[2J belongs to another user; it is not used\n");
    EXPECT_EQ(r.out.rfind("Mac load BUSY", 0), 0u);
}

// A sample of its own reads the process table once per sample, and the caller's agent comes from
// the first of those reads, not from a read of its own.
TEST(TovwelmoStatusTable, OneReadPerSampleAndTheAgentFromTheFirst) {
    TempDir tmp;
    WelmoStore::setDirectory(tmp / "store");
    auto info = std::make_shared<platform::fake::FakeProcessInfo>();
    const int32_t me = int32_t(::getpid());
    // The fake agent's pid is chosen so it can never equal this process's own.
    const int32_t agent = me == 4000 ? 4001 : 4000;
    auto add = [&](int32_t pid, int32_t ppid, const std::string& path) {
        platform::fake::FakeProcess p;
        p.basics.name = path.substr(path.rfind('/') + 1);
        p.basics.ppid = ppid;
        p.basics.uid = info->uid;
        p.basics.startTime = 1'800'000'000;
        p.commandLine = platform::ProcessCommandLine{path, {path}};
        p.usage = platform::ProcessUsage{1000, 4096};
        info->processes[pid] = p;
    };
    // This test process is listed as the agent's child, so the agent is found among its ancestors.
    add(agent, 1, "/usr/local/bin/claude");
    add(me, agent, "/usr/bin/test_store");
    platform::ScopedOverride installed(platform::processInfoSlot(), info);
    platform::ScopedOverride folders(platform::foldersSlot(),
                                     std::make_shared<platform::fake::FakeFolders>(tmp.path()));

    // The store in the fresh folder holds no status file, so the machine's sources take their own
    // samples through the fake table.
    auto r = runStatus({"--interval", "0", "--top", "1"}, tovwelmo::StatusSources::machine());
    ASSERT_EQ(r.code, 0) << r.err;
    // The priming sample and the one reported.
    EXPECT_EQ(info->passes.load(), 2);
    // What the processes were started as and with is kept for the next call, in the session's
    // runtime folder, as the second pass saw them.
    EXPECT_EQ(info->startsFile, tmp / "run/TovikWelmo/process-starts");
    EXPECT_EQ(info->savedAfterPass, std::vector<int>{2});
    auto parsed = welmo::json::parse(r.out);
    ASSERT_TRUE(parsed) << r.out;
    // The agent reported is the fake one found as this process's parent.
    EXPECT_EQ((*parsed)["your_agent_pid"], agent);
}

// With the application's fresh status file the caller's agent comes from its own ancestors: no
// pass over the table, and none of the other processes is read.
TEST(TovwelmoStatusTable, AFreshFileReadsOnlyTheCallersAncestors) {
    TempDir tmp;
    WelmoStore::setDirectory(tmp / "store");
    auto s = busyMachine();
    s.metrics.timestamp = welmo::Clock::now();
    WelmoStore::writeStatus(s);
    auto info = std::make_shared<platform::fake::FakeProcessInfo>();
    const int32_t me = int32_t(::getpid());
    // Both pids are chosen to differ from this process's own: if it is 4000, the agent is 4100,
    // and if it is 4001, the shell is 4101.
    const int32_t agent = me == 4000 ? 4100 : 4000;
    const int32_t shell = me == 4001 ? 4101 : 4001;
    auto add = [&](int32_t pid, int32_t ppid, const std::string& path) {
        platform::fake::FakeProcess p;
        p.basics.name = path.substr(path.rfind('/') + 1);
        p.basics.ppid = ppid;
        p.basics.uid = info->uid;
        p.commandLine = platform::ProcessCommandLine{path, {path}};
        info->processes[pid] = p;
    };
    add(agent, 1, "/usr/local/bin/claude");
    add(shell, agent, "/usr/bin/bash");
    add(me, shell, "/usr/bin/test_tovwelmo");
    // Other processes, another agent among them.
    for (int32_t pid = 5000; pid < 5050; ++pid) {
        if (pid != me) {
            add(pid, 1, pid == 5001 ? "/usr/bin/codex" : "/usr/bin/sleep");
        }
    }
    platform::ScopedOverride installed(platform::processInfoSlot(), info);

    // No --interval and a fresh file: the answer must come from the file, with only the agent
    // looked up live.
    auto r = runStatus({"--top", "1"}, tovwelmo::StatusSources::machine());
    ASSERT_EQ(r.code, 0) << r.err;
    auto parsed = welmo::json::parse(r.out);
    ASSERT_TRUE(parsed) << r.out;
    EXPECT_EQ((*parsed)["your_agent_pid"], agent);
    // No pass over the table was made, so the other agent was never seen.
    EXPECT_EQ(info->passes.load(), 0);
    // This process, its shell and the agent: one record and one command line each.
    EXPECT_EQ(info->basicsQueries.load(), 3);
    EXPECT_EQ(info->commandLineQueries.load(), 3);
}
