#pragma once
// Qt takes its platform once per process, and a test that needs a Qt application of its own (on an
// X server of its own) cannot have it where another test made the process's application first. Such
// a test runs as it is when it is the only test of its process, as CTest runs each test; run among
// others, it runs again in a process of its own, and that run's result is its result.

#include "core/common/ChildProcess.hpp"

#include <chrono>
#include <climits>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace welmo::test_common {

// True when the current test ran in another process and the caller has nothing left to do.
inline bool ranAloneElsewhere() {
    auto* unit = ::testing::UnitTest::GetInstance();
    if (unit->test_to_run_count() <= 1) {
        return false;
    }
    const auto* test = unit->current_test_info();
    char self[PATH_MAX] = {};
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        ADD_FAILURE() << "this test program cannot find itself to run the test alone";
        return true;
    }
    ChildSpec spec;
    spec.program = std::string(self, size_t(n));
    spec.arguments = {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
    spec.errorToOutput = true;
    spec.timeout = std::chrono::minutes(5);
    auto run = runChild(spec);
    if (run.succeeded() && run.output.find("[  SKIPPED ]") != std::string::npos) {
        [&] { GTEST_SKIP() << run.output; }();
    }
    EXPECT_TRUE(run.succeeded()) << run.output;
    return true;
}

} // namespace welmo::test_common
