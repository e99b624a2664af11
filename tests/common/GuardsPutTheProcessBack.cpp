// The guards tests use to change process-wide settings for their own length: each puts back
// exactly what it found, whatever the test did meanwhile.
#include "tests/common/ScopedEnvironment.hpp"
#include "tests/common/ScopedProcessState.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace welmo::test_common;

namespace {

// Tells an unset variable (nullopt) from one set to an empty text.
std::optional<std::string> variable(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(Guards, TheEnvironmentComesBackAsItWas) {
    ::setenv("WELMO_GUARD_KEPT", "before", 1);
    ::setenv("WELMO_GUARD_CHANGED", "before", 1);
    ::setenv("WELMO_GUARD_REMOVED", "before", 1);
    ::unsetenv("WELMO_GUARD_ADDED");
    {
        // The guard notes the whole environment as it stands here, including the three variables
        // just set.
        ScopedEnvironment environment;
        ::setenv("WELMO_GUARD_CHANGED", "during", 1);
        ::unsetenv("WELMO_GUARD_REMOVED");
        ::setenv("WELMO_GUARD_ADDED", "during", 1);
        // Put back early, then changed again: the end puts it back once more.
        environment.restore();
        // restore() puts the environment back, and the guard still puts it back again when it
        // ends.
        EXPECT_EQ(variable("WELMO_GUARD_CHANGED"), "before");
        environment.set("WELMO_GUARD_CHANGED", "again");
    }
    EXPECT_EQ(variable("WELMO_GUARD_KEPT"), "before");
    EXPECT_EQ(variable("WELMO_GUARD_CHANGED"), "before");
    EXPECT_EQ(variable("WELMO_GUARD_REMOVED"), "before");
    EXPECT_EQ(variable("WELMO_GUARD_ADDED"), std::nullopt);
    // The guard only returns to what it found, which included these three, so the test clears them
    // itself.
    for (const char* name : {"WELMO_GUARD_KEPT", "WELMO_GUARD_CHANGED", "WELMO_GUARD_REMOVED"}) {
        ::unsetenv(name);
    }
}

TEST(Guards, TheTimeZoneIsReadAgainBothWays) {
    // noon is 43200 seconds after the epoch, 12:00 UTC on the first day.
    std::time_t noon = 12 * 3600; // 1970-01-01 12:00 UTC
    auto hourThere = [&] {
        std::tm local{};
        ::localtime_r(&noon, &local);
        return local.tm_hour;
    };
    auto before = variable("TZ");
    const int hourBefore = hourThere();
    {
        ScopedTimeZone zone("UTC");
        EXPECT_EQ(hourThere(), 12);
        // POSIX TZ offsets are west-positive, so "MSK-3" means UTC+3: 12 + 3 gives 15.
        zone.set("MSK-3");
        EXPECT_EQ(hourThere(), 15);
    }
    // Restoring TZ alone is not enough. The next check catches the C library still using the
    // guard's zone.
    EXPECT_EQ(variable("TZ"), before);
    EXPECT_EQ(hourThere(), hourBefore) << "the C library still works in the guard's zone";
}

TEST(Guards, UmaskSignalAndDescriptorLimitComeBack) {
    // umask returns the mask it replaces, so the process's own mask is kept in mask while 027 is
    // set.
    const mode_t mask = ::umask(027);
    {
        ScopedUmask none(0);
        // Setting 0 returns the mask in force, 0, which shows the guard set it.
        EXPECT_EQ(::umask(0), 0u);
    }
    // Putting the process's mask back returns 027, which shows the guard restored what it found.
    EXPECT_EQ(::umask(mask), 027u);

    struct sigaction before {};
    ::sigaction(SIGPIPE, nullptr, &before);
    {
        ScopedSignal ignored(SIGPIPE, SIG_IGN);
        struct sigaction now {};
        ::sigaction(SIGPIPE, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
    }
    struct sigaction after {};
    ::sigaction(SIGPIPE, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);

    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    {
        ScopedFileLimit kept;
        rlimit fewer = limit;
        // A soft limit may always be lowered, as long as it stays at most the hard limit. This one
        // goes down to no more than 64 descriptors.
        fewer.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 64);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &fewer), 0);
    }
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, limit.rlim_cur);
}

TEST(Guards, TheLocaleComesBackEveryCategory) {
    // The outer guard keeps the mixed locale set below from outliving this test.
    ScopedLocale outer;
    // A mixed locale, as Qt leaves one from the environment.
    std::setlocale(LC_ALL, "C");
    std::setlocale(LC_NUMERIC, "C.UTF-8");
    // The query with LC_ALL gives a text that restores every category, so comparing it covers
    // LC_NUMERIC as well.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    {
        ScopedLocale locale;
        std::setlocale(LC_ALL, "C");
    }
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

} // namespace
