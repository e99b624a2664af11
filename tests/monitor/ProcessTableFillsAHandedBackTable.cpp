// A read that fills the table handed back to it gives what a read into a new table gives, whatever
// came or went since, in whatever order the processes are listed.
#include "core/monitor/ProcessTable.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/fake/FakeProcessInfo.hpp"
#include "platform/fake/TempDir.hpp"

#include <gtest/gtest.h>
#include <thread>

using namespace welmo;

using platform::fake::FakeProcess;
using platform::fake::FakeProcessInfo;

namespace handed_back {

// The reader takes this uid as the current user. Other users' processes get no command line, so
// their path stays empty.
constexpr uint32_t kMe = 501;

// The fake's processes, listed in the order the test gives: out of pid order, twice, or gone.
class Listed final : public platform::ProcessInfo {
  public:
    // Answers every query except the pid listing.
    FakeProcessInfo fake;
    // Returned as is by allPids, so it may repeat pids or name pids the fake no longer has.
    std::vector<int32_t> order;

    std::vector<int32_t> allPids() const override { return order; }
    std::optional<platform::ProcessBasics> basics(int32_t pid) const override { return fake.basics(pid); }
    std::optional<std::vector<platform::KernelProcess>> kernelProcesses() const override {
        return fake.kernelProcesses();
    }
    std::optional<platform::ProcessCommandLine> commandLine(int32_t pid) const override {
        return fake.commandLine(pid);
    }
    bool isReaper(int32_t pid) const override { return fake.isReaper(pid); }
    // Without a responsibility query, each process is its own responsible process.
    bool hasResponsibilityQuery() const override { return false; }
    int32_t responsiblePid(int32_t pid) const override { return pid; }
    uint32_t currentUid() const override { return kMe; }
};

FakeProcess process(const std::string& name, uint32_t uid, uint64_t start) {
    FakeProcess p;
    p.basics.name = name;
    p.basics.ppid = 1;
    p.basics.uid = uid;
    p.basics.startTime = start;
    // The executable path ends in "-with-a-long-path", so a name taken from the path differs from
    // the kernel name.
    p.commandLine = platform::ProcessCommandLine{"/usr/bin/" + name + "-with-a-long-path", {name, "--flag"}};
    p.usage = platform::ProcessUsage{start * 1000, 4096 * start};
    return p;
}

} // namespace handed_back

using namespace handed_back;

TEST(ProcessTableFill, AHandedBackTableReadsAsANewOne) {
    // Each round replaces the fake's processes and listing. The rounds cover a pid reused by
    // another user, duplicates, listed-but-gone pids and an empty listing.
    struct Round {
        const char* what;
        std::map<int32_t, FakeProcess> processes;
        std::vector<int32_t> order;
    } rounds[] = {
        {"the first read",
         {{100, process("a", kMe, 1)}, {101, process("b", kMe, 1)}, {102, process("c", 0, 1)}},
         {100, 101, 102}},
        {"one gone, one new, one the same",
         {{100, process("a", kMe, 1)}, {102, process("c", 0, 1)}, {103, process("d", kMe, 2)}},
         {100, 102, 103}},
        {"a pid taken by another user's process, one new before all",
         {{7, process("e", kMe, 3)}, {100, process("f", 0, 3)}, {103, process("d", kMe, 2)}},
         {7, 100, 103}},
        {"out of order and listed twice",
         {{5, process("g", kMe, 4)},
          {100, process("f", 0, 3)},
          {103, process("d", kMe, 2)},
          {200, process("h", kMe, 4)}},
         {100, 103, 103, 5, 200, 100}},
        {"listed but gone", {{103, process("d", kMe, 2)}}, {101, 103, 104}},
        {"none", {}, {}},
        {"again after none", {{100, process("a", kMe, 5)}, {300, process("i", kMe, 5)}}, {300, 100}},
    };
    platform::fake::TempDir tmp;
    WelmoStore::setDirectory(tmp / "store");
    auto listed = std::make_shared<Listed>();
    platform::ScopedOverride<const platform::ProcessInfo> installed(platform::processInfoSlot(), listed);
    for (const auto& round : rounds) {
        listed->fake.processes = round.processes;
        listed->order = round.order;
        auto table = ProcessTable::read(2.0);
        // A thread of its own has no table handed back.
        ProcessTable::Table fresh;
        // A new thread has no table handed back, so its read is the baseline. It joins before the
        // comparison.
        std::thread([&fresh] { fresh = ProcessTable::read(2.0); }).join();
        EXPECT_EQ(table, fresh) << round.what;
        std::vector<int32_t> pids;
        for (const auto& [pid, r] : table) {
            pids.push_back(pid);
            // The current user's processes are named after their executable file, and others keep
            // the kernel name.
            EXPECT_EQ(r.name, round.processes.at(pid).basics.name + (r.uid == kMe ? "-with-a-long-path" : ""))
                << round.what << ", " << pid;
            EXPECT_EQ(r.path.empty(), r.uid != kMe) << round.what << ", " << pid;
        }
        std::vector<int32_t> expected;
        for (const auto& [pid, p] : round.processes) {
            expected.push_back(pid);
        }
        // Table keys come out sorted and once each, exactly the fake's pids: duplicates collapse
        // and gone pids drop.
        EXPECT_EQ(pids, expected) << round.what;
        // Handing the table back lets the next round's read on this thread fill it.
        ProcessTable::recycle(std::move(table));
    }
}
