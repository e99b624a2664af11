/*
 * These tests run shells and cat through runChild and read back what its result reports. They
 * check the captured standard output and error, the exit code, input fed on standard input, a
 * deadline that ends the child together with what it started, refusal of a missing program, and
 * the merging of error into output. The checks with waitpid make sure the test process has no
 * child left, finished or not, after runChild returns.
 */
#include "core/common/ChildProcess.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

using namespace welmo;
using namespace std::chrono_literals;

TEST(ChildProcess, CapturesOutputAndExitCode) {
    ChildSpec s{.program = "/bin/sh", .arguments = {"-c", "echo out; echo err >&2; exit 3"}};
    s.captureError = true;
    auto r = runChild(s);
    EXPECT_TRUE(r.launched);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, "out\n");
    EXPECT_EQ(r.error, "err\n");
    // A launch that ran but exited with 3 still does not count as success.
    EXPECT_FALSE(r.succeeded());
}

TEST(ChildProcess, DrainsLargeOutputWhileRunning) {
    // 4 MiB is far more than a pipe holds: without draining the child would block for ever.
    ChildSpec s{.program = "/bin/sh", .arguments = {"-c", "head -c 4194304 /dev/zero"}};
    auto r = runChild(s);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.output.size(), 4194304u);
}

TEST(ChildProcess, FeedsInput) {
    ChildSpec s{.program = "/bin/cat"};
    // cat echoes while it reads, so these 200000 bytes must go in while the output is taken out.
    s.input = std::string(200000, 'x');
    auto r = runChild(s);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.output.size(), 200000u);
}

TEST(ChildProcess, DeadlineEndsTheWholeGroup) {
    // The shell starts a grandchild that ignores nothing; both must be gone afterwards.
    ChildSpec s{.program = "/bin/sh", .arguments = {"-c", "sleep 30 & echo $!; wait"}};
    s.timeout = 300ms;
    auto r = runChild(s);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.succeeded());
    ASSERT_FALSE(r.output.empty());
    // The shell printed $!, the pid of the background sleep, before waiting; stoi stops at the
    // trailing newline.
    pid_t grandchild = std::stoi(r.output);
    // kill with signal 0 only tests whether the pid exists. The loop allows the grandchild up to
    // 100 polls of 20 ms to disappear.
    for (int i = 0; i < 100 && ::kill(grandchild, 0) == 0; ++i) {
        usleep(20000);
    }
    EXPECT_NE(::kill(grandchild, 0), 0);
    // With WNOHANG, waitpid returns 0 while any child still runs and -1 only when there are none,
    // so this fails if anything started here remains.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1); // nothing left unreaped
}

TEST(ChildProcess, TermIgnoredStillKilled) {
    // The shell ignores SIGTERM, so ending it takes more than the first signal: the 200 ms
    // deadline plus the 200 ms grace.
    ChildSpec s{.program = "/bin/sh", .arguments = {"-c", "trap '' TERM; sleep 30"}};
    s.timeout = 200ms;
    s.killGrace = 200ms;
    auto r = runChild(s);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ChildProcess, MissingProgramIsNotLaunched) {
    auto r = runChild({.program = "/nonexistent/tool"});
    EXPECT_FALSE(r.launched);
    EXPECT_EQ(r.launchError, ENOENT);
    EXPECT_FALSE(r.succeeded());
}

TEST(ChildProcess, ErrorJoinsOutputInTheOrderWritten) {
    ChildSpec s{.program = "/bin/sh", .arguments = {"-c", "echo one; echo two >&2; echo three"}};
    // With error joined to output, "two" lands between the other lines in the order written, and
    // the separate error text stays empty.
    s.errorToOutput = true;
    auto r = runChild(s);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.output, "one\ntwo\nthree\n");
    EXPECT_EQ(r.error, "");
}
