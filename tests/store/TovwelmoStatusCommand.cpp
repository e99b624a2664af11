// Runs the built companion tool against a store in a temporary folder.

#include "core/common/ChildProcess.hpp"
#include "core/compact/CompactStatus.hpp"
#include "core/store/StatusFile.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/store/SnapshotBuilders.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace testing_snapshots;
using platform::fake::TempDir;

namespace {

// The tool sits beside the test programs in the build tree.
std::string toolPath() {
    // The buffer keeps one byte spare because readlink writes no terminating NUL; if readlink
    // fails, n is -1 and self is left empty rather than built from a negative length.
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? size_t(n) : 0);
    // Two parentPath calls climb from the test program to the folder above its own, so a program
    // in build/tests gives build/tools/tovwelmo/tovwelmo.
    return platform::parentPath(platform::parentPath(self)) + "/tools/tovwelmo/tovwelmo";
}

class TovwelmoStatus : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests skip rather than fail when the tool has not been built.
        if (!platform::pathExists(toolPath())) {
            GTEST_SKIP() << "no tool at " << toolPath();
        }
        // The store folder is the TovikWelmo folder under the same data home that run() hands the
        // child, so the tool reads the status file this process writes.
        WelmoStore::setDirectory(tmp / "data/TovikWelmo");
    }
    welmo::ChildResult run(std::vector<std::string> args) {
        welmo::ChildSpec spec{toolPath(), std::move(args)};
        // The child's data home and home both lie inside the temporary folder, and PATH is limited
        // to the system folders.
        spec.environment = std::vector<std::string>{"XDG_DATA_HOME=" + (tmp / "data"), "HOME=" + tmp.path(),
                                                    "PATH=/usr/bin:/bin"};
        // Captured error output feeds the failure messages of the tests, and the timeout keeps a
        // hung tool from stalling the run.
        spec.captureError = true;
        spec.timeout = std::chrono::seconds(20);
        return welmo::runChild(spec);
    }
    TempDir tmp;
};

} // namespace

TEST_F(TovwelmoStatus, FreshStatusFileIsUsedAsItIs) {
    auto s = busyMachine();
    // A current timestamp makes the written status fresh, so the tool's line must equal the
    // library's own status line for the same sample.
    s.metrics.timestamp = welmo::Clock::now();
    WelmoStore::writeStatus(s);
    auto line = run({"status", "--line"});
    ASSERT_TRUE(line.succeeded()) << line.error;
    EXPECT_EQ(line.output, Compact::statusLine(s) + "\n");
    // With --top 0 the JSON leaves out the top_processes key entirely.
    auto json = run({"status", "--top", "0"});
    ASSERT_TRUE(json.succeeded()) << json.error;
    auto parsed = welmo::json::parse(json.output);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["level"], "busy");
    EXPECT_FALSE(parsed->contains("top_processes"));
}

TEST_F(TovwelmoStatus, StaleStatusFileMeansASampleOfItsOwn) {
    auto s = busyMachine(); // taken in 2026-12-12 13:05, long ago for this run
    WelmoStore::writeStatus(s);
    // A stale file makes the tool sample for itself over a 0.2 second interval, listing at most
    // three processes and reporting a time other than the stored one.
    auto json = run({"status", "--interval", "0.2", "--top", "3"});
    ASSERT_TRUE(json.succeeded()) << json.error;
    auto parsed = welmo::json::parse(json.output);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->contains("top_processes"));
    EXPECT_LE((*parsed)["top_processes"].size(), 3u);
    EXPECT_NE((*parsed)["time"], "2026-12-12T13:05:00Z");
    auto line = run({"status", "--line", "--interval", "0"});
    ASSERT_TRUE(line.succeeded()) << line.error;
    EXPECT_EQ(line.output.rfind("Mac load ", 0), 0u);
}

TEST_F(TovwelmoStatus, BadArgumentsAreRefused) {
    // Each case is a missing value, a non-number, a negative interval or an unknown option; the
    // last argument labels any failure.
    for (auto args : std::vector<std::vector<std::string>>{{"status", "--top"},
                                                           {"status", "--top", "many"},
                                                           {"status", "--interval", "-1"},
                                                           {"status", "--colour"}}) {
        auto r = run(args);
        EXPECT_EQ(r.exitCode, 2) << args.back();
        EXPECT_NE(r.error.find("usage: tovwelmo status"), std::string::npos);
    }
    auto version = run({"--version"});
    EXPECT_TRUE(version.succeeded());
    EXPECT_EQ(version.output.rfind("tovwelmo ", 0), 0u);
}
