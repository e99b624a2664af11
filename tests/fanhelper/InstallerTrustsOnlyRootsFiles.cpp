// The installer's rules: which binary root may run as the helper, the unit it writes, and whom the
// helper then serves.

#include "platform/fake/TempDir.hpp"
#include "tests/common/ScopedEnvironment.hpp"
#include "tools/fan-helper/FanHelperInstall.hpp"

#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace welmo;
using namespace welmo::fanhelper;

// Each row pairs a path with a piece of the reason untrustedProgram must give, or an empty piece
// when the path must be accepted. Pieces that start with a space come after the path, which
// changes with the temporary folder.
TEST(FanHelperInstaller, OnlyAPlainFileOfRootsInRootsFoldersMayBeRun) {
    platform::fake::TempDir dir;
    std::string own = dir / "tovwelmo-fan-helper";
    // The row for this script expects a refusal about who owns or may write it, so the script is
    // also given ordinary executable bits.
    std::ofstream(own) << "#!/bin/sh\n";
    ::chmod(own.c_str(), 0755);
    // The space in this name is what its row expects to be refused.
    std::string spaced = dir / "fan helper";
    std::ofstream(spaced) << "x";

    struct Row {
        std::string path;
        std::string reason; // empty: trusted
    };
    const Row rows[] = {
        {"/usr/bin/env", ""},
        // Under a temporary folder: the user's own (not root's), or for root one that others may write.
        {own, ::geteuid() == 0 ? " may be written by users other than root" : " belongs to user"},
        {"usr/bin/env", "usr/bin/env is not an absolute path"},
        {spaced, " holds characters a unit's command line would have to quote"},
        {"/usr/bin/../bin/env", "/usr/bin/../bin/env goes through a link or a relative part"},
        {"/usr/bin/no-such-helper", "/usr/bin/no-such-helper: No such file or directory"},
        {"/usr/bin", "/usr/bin is not a regular file"},
    };
    for (const auto& r : rows) {
        // An empty result means the program is accepted; otherwise it holds the reason, and the
        // checks below look only for the row's piece inside it.
        auto why = untrustedProgram(r.path);
        if (r.reason.empty()) {
            // value_or("") prints the reason that should not have come.
            EXPECT_FALSE(why) << r.path << ": " << why.value_or("");
        } else {
            // ASSERT_TRUE leaves the whole test when it fails, so the reason is never read when it
            // is empty, and the rows after it are skipped.
            ASSERT_TRUE(why) << r.path;
            EXPECT_NE(why->find(r.reason), std::string::npos) << *why;
        }
    }
}

TEST(FanHelperInstaller, TheUnitRunsTheGivenProgramForTheRequestingUser) {
    // The uid passed here is the user served: the ExecStart line below shows it as "--allow-uid
    // 1000" after the program path and "serve".
    std::string unit = unitText("/usr/local/libexec/tovik-welmo/tovwelmo-fan-helper", 1000);
    EXPECT_NE(
        unit.find("\nExecStart=/usr/local/libexec/tovik-welmo/tovwelmo-fan-helper serve --allow-uid 1000\n"),
        std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nRuntimeDirectory=tovik-welmo\n"), std::string::npos);
    EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos);
    // No "{owner}" placeholder may be left unreplaced at the end of a line.
    EXPECT_EQ(unit.find("{owner}\n"), std::string::npos);
    // Comments keep their words.
    EXPECT_NE(unit.find("# The privileged fan helper"), std::string::npos);
}

// PKEXEC_UID wins when both variables are set and it is non-empty; an empty PKEXEC_UID falls
// through to SUDO_UID. Any value that is not a plain whole number is refused, and so is
// 4294967295.
TEST(FanHelperInstaller, TheUserServedComesFromPkexecOrSudoOnly) {
    struct Row {
        const char* pkexec;
        const char* sudo;
        std::optional<uid_t> user;
    };
    const Row rows[] = {
        {"1000", nullptr, 1000},          {nullptr, "1001", 1001},
        {"1000", "1001", 1000},           {"", "1001", 1001},
        {"abc", nullptr, std::nullopt},   {"-1", nullptr, std::nullopt},
        {"10x", nullptr, std::nullopt},   {"4294967295", nullptr, std::nullopt},
        {nullptr, nullptr, std::nullopt},
    };
    // Declared before the loop so that it outlives every setenv and unsetenv below.
    test_common::ScopedEnvironment environment;
    for (const auto& r : rows) {
        // A null column unsets the variable, so a value from the row before can never carry over
        // into this row.
        r.pkexec ? ::setenv("PKEXEC_UID", r.pkexec, 1) : ::unsetenv("PKEXEC_UID");
        r.sudo ? ::setenv("SUDO_UID", r.sudo, 1) : ::unsetenv("SUDO_UID");
        EXPECT_EQ(requestingUser(), r.user) << (r.pkexec ? r.pkexec : "-") << " " << (r.sudo ? r.sudo : "-");
    }
}

// EXPECT_EXIT runs the lambda in a child process, so the privileges dropped there leave the test
// runner as it was.
TEST(FanHelperInstaller, AnyoneButRootIsTurnedAway) {
    // Run as root, the test turns into nobody in a process of its own before it asks: nothing it
    // asks may change the machine's units.
    auto asNobody = [] {
        // Groups are dropped first and the gid before the uid: once the uid is 65534, the process
        // may no longer change its gid or its groups.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                 ::setresuid(65534, 65534, 65534) != 0)) {
            // Exit code 3 tells a failed drop of privileges apart from a wrong answer, which exits
            // with 1.
            std::_Exit(3);
        }
        char* text = nullptr;
        size_t size = 0;
        // Everything the three commands write to err is gathered in memory; fclose flushes it and
        // sets text and size before they are read.
        FILE* err = ::open_memstream(&text, &size);
        // && stops at the first command that does not return 1, so the later commands are not
        // called and the text holds fewer lines than expected.
        const bool refused =
            install(stdout, err) == 1 && uninstall(stdout, err) == 1 && enable(stdout, err) == 1;
        std::fclose(err);
        const std::string line = "error: this must run as root (through pkexec)\n";
        // Echoing the text to stderr puts it in the test's output when the expectation fails.
        std::fputs(text, stderr);
        // _Exit ends the child at once, skipping static destructors and gtest's teardown in the
        // fork. Success needs the same refusal line three times, one for each command.
        std::_Exit(refused && std::string(text, size) == line + line + line ? 0 : 1);
    };
    EXPECT_EXIT(asNobody(), ::testing::ExitedWithCode(0), "");
}
