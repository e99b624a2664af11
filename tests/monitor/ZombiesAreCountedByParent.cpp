/*
 * Checks ZombieReport, which counts zombie processes and groups them under their parents. read()
 * takes a process source, either a proc-style tree on disk or a fake, while fromProcesses() works
 * on a list of kernel process records. An unlistable or missing source gives an empty report.
 * count holds every zombie, while parents keeps up to three entries with the most zombies, largest
 * first; a parent absent from the list is named "?", and the last record seen for a pid gives its
 * name. One test forks a real child and leaves it unreaped to find it in the live list, and the
 * last checks the JSON form, where every key is required.
 */
#include "core/common/Json.hpp"
#include "core/monitor/ZombieReport.hpp"
#include "platform/fake/FakeProcessInfo.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace welmo;

using platform::KernelProcess;
using Parent = ZombieReport::Parent;

namespace {

// Fixture root laid out like /proc, under the folder named by the WELMO_FIXTURES macro.
const std::string kTree = std::string(WELMO_FIXTURES) + "/process-tree";

// A live record; the parent defaults to pid 1.
KernelProcess live(int32_t pid, const char* name, int32_t ppid = 1) {
    return {pid, ppid, name, false};
}
// A zombie's own name never appears in the report, only its parent's.
KernelProcess zombie(int32_t pid, int32_t ppid) {
    return {pid, ppid, "z", true};
}

} // namespace

TEST(ZombieReport, ReadsStatFilesOfAProcTree) {
    // Names with blanks and parentheses, malformed and non-pid entries are all in the tree.
    auto report = ZombieReport::read(*platform::makeLinuxProcessInfo(kTree));
    // 7 zombies in all, matching 5 + 1 + 1 across the three parents.
    EXPECT_EQ(report.count, 7);
    ASSERT_EQ(report.parents.size(), 3u);
    EXPECT_EQ(report.parents[0], (Parent{100, "make", 5}));
    // A name holding ") (" is read whole, so the stat reader does not stop at the first closing
    // parenthesis.
    EXPECT_EQ(report.parents[1], (Parent{107, "odd) (name", 1}));
    EXPECT_EQ(report.parents[2], (Parent{200, "?", 1}));
}

TEST(ZombieReport, CountsFromTheProcessList) {
    // Each case gives the process list, the expected total and the expected parents in order. In
    // the second case pid 200 is not listed, so its one zombie is filed under "?". In the third,
    // all 10 zombies are counted, but the parent with one is dropped, leaving 4, 3, 2. In the
    // fourth, the later record for pid 7 gives the name.
    struct Case {
        const char* what;
        std::vector<KernelProcess> processes;
        int64_t count;
        std::vector<Parent> parents;
    } cases[] = {
        {"no zombies", {live(1, "init"), live(50, "sh")}, 0, {}},
        {"parent missing from the list",
         {live(100, "make"), zombie(101, 100), zombie(102, 100), zombie(103, 100), zombie(104, 100),
          zombie(105, 100), zombie(106, 200)},
         6,
         {{100, "make", 5}, {200, "?", 1}}},
        {"only the three biggest parents, every zombie counted",
         {live(10, "a"), live(20, "b"), live(30, "c"), live(40, "d"), zombie(11, 10), zombie(21, 20),
          zombie(22, 20), zombie(31, 30), zombie(32, 30), zombie(33, 30), zombie(41, 40), zombie(42, 40),
          zombie(43, 40), zombie(44, 40)},
         10,
         {{40, "d", 4}, {30, "c", 3}, {20, "b", 2}}},
        {"a later record of the same pid renames it",
         {live(7, "old"), zombie(8, 7), live(7, "new")},
         1,
         {{7, "new", 1}}},
    };
    for (const auto& c : cases) {
        auto r = ZombieReport::fromProcesses(c.processes);
        EXPECT_EQ(r.count, c.count) << c.what;
        EXPECT_EQ(r.parents, c.parents) << c.what;
    }
}

TEST(ZombieReport, UnreadableListGivesAnEmptyReport) {
    platform::fake::FakeProcessInfo unlisted;
    // A source that cannot list processes gives the default report rather than an error.
    unlisted.listable = false;
    EXPECT_EQ(ZombieReport::read(unlisted), ZombieReport{});
    // A root folder that does not exist gives the same empty report.
    EXPECT_EQ(ZombieReport::read(*platform::makeLinuxProcessInfo(kTree + "/missing")), ZombieReport{});
}

TEST(ZombieReport, UnreapedChildShowsUnderItsParentsName) {
    std::string comm;
    // The kernel's short name for this process, which the report should show for the parent.
    std::getline(std::ifstream("/proc/self/comm"), comm);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child at once, running no atexit handlers and flushing no stdio buffers
    // copied from the test process.
    if (child == 0) {
        ::_exit(0);
    }
    // Waits for the exit and leaves the child unreaped: from here on it is a zombie.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
    // The list is read while the child is still a zombie, and the child is reaped right after,
    // before any assertion can return early and leave it behind.
    auto processes = platform::makeLinuxProcessInfo()->kernelProcesses();
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(processes);
    // Only this process and its children count: the report keeps the three parents with the most
    // zombies, and other programs on the machine may hold more than this one.
    std::erase_if(*processes,
                  [](const KernelProcess& p) { return p.pid != ::getpid() && p.ppid != ::getpid(); });
    auto report = ZombieReport::fromProcesses(*processes);
    ASSERT_EQ(report.parents.size(), 1u) << "the exited child never showed up as a zombie";
    EXPECT_EQ(report.parents[0].pid, ::getpid());
    EXPECT_EQ(report.parents[0].name, comm);
    // At least one rather than exactly one, since any other unreaped child of this process would
    // count too.
    EXPECT_GE(report.parents[0].count, 1);
}

TEST(ZombieReport, JsonKeysAreRequired) {
    // Keys are written sorted in each object: count, then name, then pid.
    ZombieReport r{6, {{100, "make", 5}, {200, "?", 1}}};
    auto text = welmo::json::encode(r);
    ASSERT_TRUE(text);
    EXPECT_EQ(
        *text,
        R"({"count":6,"parents":[{"count":5,"name":"make","pid":100},{"count":1,"name":"?","pid":200}]})");
    EXPECT_EQ(welmo::json::decode<ZombieReport>(*text), r);
    // A missing parents list, a parent without a name, and a fractional count each make decoding
    // fail.
    EXPECT_FALSE(welmo::json::decode<ZombieReport>(R"({"count":6})"));
    EXPECT_FALSE(welmo::json::decode<ZombieReport>(R"({"count":1,"parents":[{"count":1,"pid":3}]})"));
    EXPECT_FALSE(welmo::json::decode<ZombieReport>(R"({"count":1.5,"parents":[]})"));
}
