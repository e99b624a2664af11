/*
 * Checks `isReaper` against a copied fixture process tree: true for pid 1 and for `systemd --user`
 * named bare or by path, false for the system instance, for another program given `--user`, and
 * for absent, zero or negative pids.
 */
#include "platform/ProcessInfo.hpp"
#include "platform/fake/TempDir.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace welmo;

TEST(Reaper, PidOneOrTheUsersSystemdUser) {
    // A copy, so that the tree belongs to whoever runs the test, as the user's own processes do.
    platform::fake::TempDir dir;
    std::filesystem::copy(std::string(WELMO_FIXTURES) + "/process-tree/proc", dir / "proc",
                          std::filesystem::copy_options::recursive);
    // The reader is rooted at the copy, not the live /proc, so every answer comes from the
    // fixture.
    auto reaper = platform::makeLinuxProcessInfo(dir.path());
    struct Case {
        int32_t pid;
        bool reaper;
        const char* what;
    } cases[] = {
        {1, true, "pid 1"},
        {2000, true, "systemd --user by its bare name"},
        {2002, true, "systemd --user by its path"},
        {2001, false, "the system instance"},
        {2003, false, "another program with --user"},
        {99999, false, "a pid that does not exist"},
        {0, false, "pid 0"},
        {-1, false, "a negative pid"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reaper->isReaper(c.pid), c.reaper) << c.what;
    }
}
