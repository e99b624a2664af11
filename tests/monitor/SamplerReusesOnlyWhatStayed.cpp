// A long-lived sampler keeps what it found of each process from one call to the next. Whatever
// changes, its snapshot must equal the one a new sampler makes of the same table and lineage.

#include "core/monitor/Sampler.hpp"
#include "platform/fake/FakeDesktopEntries.hpp"
#include "platform/fake/FakeProcessInfo.hpp"
#include "platform/fake/TempDir.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

using namespace welmo;

namespace {

constexpr uint64_t MiB = 1048576;
// Default start time for every process; lineage keys pair it with the pid, as in "800:1797000000".
constexpr uint64_t kStart = 1797000000;
// The test runner's uid; a process given any other uid belongs to another user.
const uint32_t kMe = uint32_t(::getuid());

// A quiet machine: processor times never move, so a new sampler's first call and a long-lived
// sampler's later ones agree on every figure; only the table, the lineage and the lists differ.
struct Machine {
    ProcessTable::Table table;
    WelmoStore::Lineage lineage;
    int lineageWrites = 0;

    // Builds a reading with fixed defaults and stores it, replacing any reading under that pid.
    // The returned reference into the table lets a caller change one field in place, as base does
    // for arguments, responsiblePid and uid.
    ProcessReading& add(int32_t pid, int32_t ppid, std::string name, std::string path = "",
                        uint64_t start = kStart) {
        ProcessReading r;
        r.pid = pid;
        r.ppid = ppid;
        r.uid = kMe;
        r.name = std::move(name);
        // An empty path means a program at /opt/tools/<name>, and the arguments default to the
        // bare name.
        r.path = path.empty() ? "/opt/tools/" + r.name : std::move(path);
        r.arguments = r.name;
        r.startTime = start;
        // Every process has the same one second of processor time on every call, so no percent
        // ever changes.
        r.cpuNanos = 1000000000;
        // Each pid gets a distinct footprint (pid 201 has 201 MiB), so memory alone fixes the
        // order unless a step changes it.
        r.footprintBytes = MiB * uint64_t(pid);
        r.responsiblePid = pid;
        return table[pid] = r;
    }

    // Every source returns fixed values except the table and the lineage, which read and write
    // this Machine through the captured this pointer. A Sampler built from these sources must not
    // outlive the Machine, and a copied Machine needs its own sources call.
    SamplerSources sources() {
        SamplerSources s;
        s.uptime = [] { return 1000.0; };
        s.systemReading = [] { return SystemReading{1000, 100, 1000, 0}; };
        s.metrics = [](const SystemReading&, const SystemReading&) {
            SystemMetrics m;
            m.timestamp = *welmo::parseISO8601("2026-12-12T13:00:00Z");
            m.cpu.logicalCores = 8;
            m.memory.totalBytes = 16384 * MiB;
            m.memory.availableBytes = 8192 * MiB;
            m.thermalState = "nominal";
            return m;
        };
        // The deadline is ignored, and the whole table comes back with an empty second member.
        s.processTable = [this](double) { return SamplerSources::TableRead{table, {}}; };
        s.hungNames = [] { return std::map<std::string, std::string>{}; };
        s.diskCounters = [] { return std::pair<uint64_t, uint64_t>{0, 0}; };
        s.networkCounters = [] { return InterfaceCounters{}; };
        s.sensors = [](const std::optional<SensorCounters>&, const SensorCounters&) {
            return SensorReport{};
        };
        s.zombies = [](const std::vector<platform::KernelProcess>&) { return ZombieReport{}; };
        s.readLineage = [this] { return lineage; };
        // Each write replaces the stored lineage, so the next readLineage returns what the sampler
        // last wrote.
        s.writeLineage = [this](const WelmoStore::Lineage& l) {
            ++lineageWrites;
            lineage = l;
        };
        s.now = [] { return *welmo::parseISO8601("2026-12-12T13:00:00Z"); };
        // This program's own pid, which is process 7 in base.
        s.pid = 7;
        s.monotonic = [] { return 50.0; };
        s.sleep = [](double) {};
        return s;
    }
};

// A labelled change to the machine, the config or the desktop entries, applied between two sampler
// calls.
struct Step {
    const char* what;
    std::function<void(Machine&, WelmoConfig&, platform::fake::FakeDesktopEntries&)> change;
};

// The base machine: this program under a shell, an agent with a shell and a build under it, a
// plain shell with a build, a desktop application with a helper, a script under an interpreter
// with a child, a bundle, a helper whose responsible process is a bundle, another user's daemon.
void base(Machine& m, platform::fake::FakeDesktopEntries& entries) {
    m.add(6, 1, "bash");
    m.add(7, 6, "tovik-welmo");
    m.add(100, 1, "claude");
    m.add(101, 100, "zsh");
    m.add(102, 101, "make");
    m.add(200, 1, "bash");
    m.add(201, 200, "make");
    m.add(202, 201, "cc1");
    m.add(300, 1, "browser", "/opt/browser/browser");
    m.add(301, 300, "sandbox", "/opt/browser/libexec/sandbox");
    // The interpreter's arguments name the script it runs.
    m.add(400, 1, "node").arguments = "node /home/u/lib/tool/cli.js";
    m.add(401, 400, "esbuild");
    m.add(500, 1, "Notes", "/Applications/Notes.app/Contents/MacOS/Notes");
    m.add(600, 1, "Foo", "/Applications/Foo.app/Contents/MacOS/Foo");
    // The helper lives outside any bundle but names the Foo bundle's process as responsible.
    m.add(601, 1, "helper", "/opt/helpers/helper").responsiblePid = 600;
    m.add(700, 1, "sshd", "/usr/sbin/sshd").uid = kMe + 1;
    // The third field is the entry's name, which the rename step later changes to Web.
    entries.add(
        {"/opt/browser", "org.example.Browser.desktop", "Browser", "browser", {"/opt/browser/browser"}, ""});
}

class SamplerReuse : public ::testing::Test {
  protected:
    void SetUp() override {
        // Store files go into this test's temporary directory.
        WelmoStore::setDirectory(tmp / "store");
        // The fake process info is given the runner's uid, the same uid Machine::add gives each
        // reading.
        processes->uid = kMe;
    }

    // What a sampler that kept nothing makes of the machine as it is now.
    static WelmoSnapshot fresh(const Machine& m, const WelmoConfig& config,
                               std::vector<ProcessSample>& samples, WelmoStore::Lineage& lineage) {
        // The fresh sampler works on a copy, so its lineage writes never reach m; its final
        // lineage is handed back for comparison.
        Machine copy = m;
        Sampler sampler(config, copy.sources());
        WelmoSnapshot s = sampler.sample();
        samples = sampler.lastSamples();
        lineage = copy.lineage;
        return s;
    }

    // The long-lived sampler's next call, and a new sampler's call on the same table and lineage.
    static void expectSameAsFresh(Machine& m, Sampler& kept, const WelmoConfig& config,
                                  const std::string& what) {
        std::vector<ProcessSample> freshSamples;
        WelmoStore::Lineage freshLineage;
        const WelmoSnapshot expected = fresh(m, config, freshSamples, freshLineage);
        // A step may have edited the config copy, so the kept sampler is given it before its call.
        kept.config = config;
        const WelmoSnapshot got = kept.sample();
        // Whole snapshots are compared through their JSON form.
        EXPECT_EQ(nlohmann::json(got), nlohmann::json(expected)) << what;
        EXPECT_EQ(kept.lastSamples(), freshSamples) << what;
        EXPECT_EQ(m.lineage, freshLineage) << what;
    }

    platform::fake::TempDir tmp;
    std::shared_ptr<platform::fake::FakeProcessInfo> processes =
        std::make_shared<platform::fake::FakeProcessInfo>();
    // Installs the fake process info for the fixture's lifetime.
    platform::ScopedOverride<const platform::ProcessInfo> processesInstalled{platform::processInfoSlot(),
                                                                             processes};
};

// Each changes one thing; every one of them changes some verdict, bundle or name that the
// sampler would otherwise have kept.
const Step kSteps[] = {
    {"a process starts under a build", [](Machine& m, auto&, auto&) { m.add(203, 201, "ld"); }},
    {"a process starts under an agent's shell", [](Machine& m, auto&, auto&) { m.add(103, 101, "cc1"); }},
    {"a process ends", [](Machine& m, auto&, auto&) { m.table.erase(202); }},
    {"the agent ends and its shell is adopted",
     [](Machine& m, auto&, auto&) {
         // Process 101 is left with init as its parent.
         m.table.erase(100);
         m.table[101].ppid = 1;
     }},
    {"a parent ends before its child is adopted", [](Machine& m, auto&, auto&) { m.table.erase(201); }},
    {"an agent takes the ended parent's pid",
     [](Machine& m, auto&, auto&) { m.add(201, 200, "claude", "", kStart + 60); }},
    {"the parent runs an agent in place of the shell",
     [](Machine& m, auto&, auto&) {
         auto& r = m.table[200];
         r.name = r.arguments = "codex";
         r.path = "/opt/tools/codex";
     }},
    {"a script under the interpreter becomes an agent by exec",
     [](Machine& m, auto&, auto&) { m.table[400].arguments = "node /usr/lib/@openai/codex/bin.js"; }},
    {"the lists name the script as an agent",
     [](Machine&, WelmoConfig& c, auto&) { c.agentArgumentMarkers.push_back("tool/cli.js"); }},
    {"the lists name the browser as an AI application",
     [](Machine&, WelmoConfig& c, auto&) { c.aiApps.push_back("Browser"); }},
    {"a desktop entry names the plain shell",
     [](Machine&, auto&, platform::fake::FakeDesktopEntries& e) {
         e.add({"/opt/tools/bash", "bash.desktop", "Shell", "", {"/opt/tools/bash"}, ""});
     }},
    {"a desktop entry is renamed",
     [](Machine&, auto&, platform::fake::FakeDesktopEntries& e) {
         e.add(
             {"/opt/browser", "org.example.Browser.desktop", "Web", "browser", {"/opt/browser/browser"}, ""});
     }},
    {"the kernel name changes", [](Machine& m, auto&, auto&) { m.table[201].name = "gmake"; }},
    {"a program path moves into a bundle",
     [](Machine& m, auto&, auto&) { m.table[401].path = "/Applications/Esb.app/Contents/MacOS/esbuild"; }},
    {"the responsible process runs another bundle",
     [](Machine& m, auto&, auto&) { m.table[600].path = "/Applications/Bar.app/Contents/MacOS/Bar"; }},
    {"the responsible process ends", [](Machine& m, auto&, auto&) { m.table.erase(600); }},
    {"a pid is reused with a new start time",
     [](Machine& m, auto&, auto&) {
         // add replaces the reading at pid 500 with another program and a later start time.
         m.add(500, 1, "Mail", "/Applications/Mail.app/Contents/MacOS/Mail", kStart + 9);
     }},
    {"this program's shell ends and it is adopted", [](Machine& m, auto&, auto&) { m.table[7].ppid = 1; }},
    {"the shell this program ran under becomes an agent",
     [](Machine& m, auto&, auto&) { m.table[6].name = m.table[6].arguments = "claude"; }},
    {"a memory change reorders the processes",
     [](Machine& m, auto&, auto&) { m.table[201].footprintBytes = 900 * MiB; }},
    {"a loop of parents appears", [](Machine& m, auto&, auto&) { m.table[200].ppid = 202; }},
    {"nothing changes", [](Machine&, auto&, auto&) {}},
};

TEST_F(SamplerReuse, EachChangeAloneGivesWhatANewSamplerGives) {
    for (const Step& step : kSteps) {
        // Each step gets a new set of desktop entries, installed only for this iteration, so one
        // step's entries never reach the next.
        auto entries = std::make_shared<platform::fake::FakeDesktopEntries>();
        platform::ScopedOverride<const platform::DesktopEntries> installed{platform::desktopEntriesSlot(),
                                                                           entries};
        Machine m;
        base(m, *entries);
        WelmoConfig config = WelmoConfig::defaults();
        Sampler kept(config, m.sources());
        // Two calls before the change, so the second already has something from the first that it
        // could take over.
        kept.sample();
        kept.sample();
        step.change(m, config, *entries);
        expectSameAsFresh(m, kept, config, step.what);
        // And once more unchanged, where everything can be taken over.
        expectSameAsFresh(m, kept, config, std::string(step.what) + ", then nothing");
    }
}

// One machine goes through all steps, so each change piles on the earlier ones, including the loop
// and the reused pids.
TEST_F(SamplerReuse, ChangesOneAfterAnotherGiveWhatANewSamplerGives) {
    auto entries = std::make_shared<platform::fake::FakeDesktopEntries>();
    platform::ScopedOverride<const platform::DesktopEntries> installed{platform::desktopEntriesSlot(),
                                                                       entries};
    Machine m;
    base(m, *entries);
    WelmoConfig config = WelmoConfig::defaults();
    Sampler kept(config, m.sources());
    kept.sample();
    for (const Step& step : kSteps) {
        step.change(m, config, *entries);
        expectSameAsFresh(m, kept, config, step.what);
    }
}

// The lineage record gives an adopted task its agent; a key written in another form than the
// process key names no process, as with a lookup by the text.
TEST_F(SamplerReuse, LineageKeysMatchOnlyAsWritten) {
    auto entries = std::make_shared<platform::fake::FakeDesktopEntries>();
    platform::ScopedOverride<const platform::DesktopEntries> installed{platform::desktopEntriesSlot(),
                                                                       entries};
    Machine m;
    base(m, *entries);
    // Two builds under init, neither of them under an agent.
    m.add(800, 1, "make");
    m.add(801, 1, "make");
    // Only the first key is written as pid:start. The others add a leading zero, a plus sign or
    // trailing text to pid 801's key.
    const WelmoStore::Lineage written = {{"800:1797000000", 100},
                                         {"0801:1797000000", 100},
                                         {"+801:1797000000", 100},
                                         {"801:1797000000x", 100}};
    m.lineage = written;
    Sampler kept(WelmoConfig::defaults(), m.sources());
    kept.sample();
    // The first call may have rewritten m.lineage, so the hand-written record is put back for both
    // the kept call and the fresh one.
    m.lineage = written;
    expectSameAsFresh(m, kept, WelmoConfig::defaults(), "hand-written lineage");
    // Returns a default sample when the pid is missing.
    auto find = [&](int32_t pid) {
        for (const auto& s : kept.lastSamples()) {
            if (s.pid == pid) {
                return s;
            }
        }
        return ProcessSample{};
    };
    // The lineage record alone ties 800 to agent 100, since its parent is init.
    EXPECT_EQ(find(800).category, ProcessCategory::aiTask);
    EXPECT_EQ(find(800).agentPid, 100);
    // None of the altered keys matches 801, so it stays a plain user process.
    EXPECT_EQ(find(801).category, ProcessCategory::userApp);
}

} // namespace
