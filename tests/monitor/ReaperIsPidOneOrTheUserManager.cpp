/*
 * Checks against the monitor2 fixture tree that isReaper accepts pid 1 and the user's systemd
 * --user, found by bare name or by path, and rejects the system instance, other programs passing
 * --user, and missing, zero or negative pids.
 */
#include "platform/ProcessInfo.hpp"

#include <gtest/gtest.h>

using namespace welmo;

TEST(Reaper, PidOneOrTheUsersSystemdUser) {
    auto reaper = platform::makeLinuxProcessInfo(std::string(WELMO_FIXTURES) + "/monitor2");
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
