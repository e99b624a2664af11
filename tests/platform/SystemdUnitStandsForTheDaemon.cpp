// The fan helper's unit as the application's service management sees it: its state read from the
// unit files under a fixture root, and registration through a stand-in for pkexec.

#include "platform/DaemonService.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/common/ScopedEnvironment.hpp"

#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace welmo;
using platform::DaemonStatus;

namespace fs = std::filesystem;

namespace {

// Unit files and the multi-user wants link in the rows below all use this name.
const std::string kUnit = "tovik-welmo-fan-helper.service";

// Each test or row builds its own Root, so unit files, a removed pkexec and the asked record never
// carry over into the next case.
struct Root {
    platform::fake::TempDir dir;
    std::string pkexec = dir / "pkexec";
    std::string program = dir / "tovwelmo-fan-helper";

    // The helper script only exits 0. The fake pkexec also writes FAKE_PKEXEC_ERROR to stderr when
    // it is set, which is what the error texts of registerDaemon are checked against.
    Root() {
        script(program, "exit 0");
        // Records what it was asked to run, then ends as FAKE_PKEXEC says.
        script(pkexec, "echo \"$@\" >> \"$(dirname \"$0\")/asked\"\n"
                       "[ -n \"$FAKE_PKEXEC_ERROR\" ] && echo \"$FAKE_PKEXEC_ERROR\" >&2\n"
                       "exit ${FAKE_PKEXEC:-0}");
    }
    // The ofstream is a temporary, so it is closed at the end of the statement, before chmod makes
    // the script executable.
    static void script(const std::string& path, const std::string& body) {
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }
    // Only a file's presence matters here. A .keep entry exists just to create its folder, such as
    // run/systemd/system.
    void file(const std::string& path) {
        fs::create_directories(fs::path(dir / path).parent_path());
        std::ofstream(dir / path) << "[Unit]\n";
    }
    std::shared_ptr<platform::DaemonService> service() {
        // The temporary folder is handed over as the root that the unit paths are resolved under.
        return platform::makeSystemdDaemonService({kUnit, program, dir.path(), pkexec});
    }
    // If pkexec never ran there is no asked file, and the result is an empty text.
    std::string asked() {
        std::ifstream in(dir / "asked");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

} // namespace

TEST(SystemdDaemonService, StatusComesFromTheUnitFiles) {
    struct Row {
        std::string name;
        std::vector<std::string> files;
        bool pkexec;
        DaemonStatus status;
    };
    // The enablement link is an ordinary file here; the service only sees that something exists at
    // the path.
    const std::string wants = "etc/systemd/system/multi-user.target.wants/" + kUnit;
    // run/systemd/system marks a running systemd. A unit in etc or usr/lib counts as installed,
    // and the wants link makes it enabled only when a unit also exists. A packaged, enabled unit
    // still reads as enabled without pkexec.
    const Row rows[] = {
        {"no systemd", {}, true, DaemonStatus::noServiceManager},
        {"not installed", {"run/systemd/system/.keep"}, true, DaemonStatus::notRegistered},
        {"no pkexec", {"run/systemd/system/.keep"}, false, DaemonStatus::noAuthorization},
        {"installed",
         {"run/systemd/system/.keep", "etc/systemd/system/" + kUnit},
         true,
         DaemonStatus::requiresApproval},
        {"enabled",
         {"run/systemd/system/.keep", "etc/systemd/system/" + kUnit, wants},
         true,
         DaemonStatus::enabled},
        {"packaged and enabled",
         {"run/systemd/system/.keep", "usr/lib/systemd/system/" + kUnit, wants},
         false,
         DaemonStatus::enabled},
        {"a link left without its unit",
         {"run/systemd/system/.keep", wants},
         true,
         DaemonStatus::notRegistered},
    };
    for (const auto& r : rows) {
        Root root;
        for (const auto& f : r.files) {
            root.file(f);
        }
        if (!r.pkexec) {
            fs::remove(root.pkexec);
        }
        EXPECT_EQ(root.service()->status(), r.status) << r.name;
    }
}

TEST(SystemdDaemonService, RegisteringRunsTheInstallerThroughPkexec) {
    struct Row {
        std::string status;
        std::string error;
        std::optional<std::string> description;
        bool refused;
    };
    // Exit 126 and 127 give fixed texts and mark the refusal. Exit 1 passes on stderr without its
    // "error: " prefix. Any other status, such as 3, is reported by number.
    const Row rows[] = {
        {"0", "", std::nullopt, false},
        {"126", "", "The administrator's authorization was dismissed.", true},
        {"127", "", "The administrator's authorization could not be obtained.", true},
        {"1", "error: cannot write /etc/systemd/system/x", "cannot write /etc/systemd/system/x", false},
        {"3", "", "pkexec ended with status 3", false},
    };
    test_common::ScopedEnvironment environment;
    for (const auto& r : rows) {
        Root root;
        ::setenv("FAKE_PKEXEC", r.status.c_str(), 1);
        ::setenv("FAKE_PKEXEC_ERROR", r.error.c_str(), 1);
        auto error = root.service()->registerDaemon();
        EXPECT_EQ(error ? std::optional(error->description) : std::nullopt, r.description) << r.status;
        EXPECT_EQ(error && error->authorizationRefused, r.refused) << r.status;
        // Every row, failing ones included, records exactly one "program install" call.
        EXPECT_EQ(root.asked(), root.program + " install\n");
    }
}

TEST(SystemdDaemonService, UnregisteringFinishesOnAnotherThreadAndAMissingProgramIsNotRun) {
    Root root;
    // The promise is fulfilled from the callback, which may run before get_future is called; the
    // future still receives the value.
    std::promise<std::optional<std::string>> finished;
    root.service()->unregisterDaemon([&](std::optional<std::string> e) { finished.set_value(e); });
    auto future = finished.get_future();
    // The ten-second bound makes a callback that never runs fail the test instead of hanging it.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), std::nullopt);
    EXPECT_EQ(root.asked(), root.program + " uninstall\n");

    // With the program gone, registerDaemon fails before pkexec is started, so asked still holds
    // only the earlier uninstall.
    fs::remove(root.program);
    auto error = root.service()->registerDaemon();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, "The fan helper program is missing: " + root.program);
    EXPECT_EQ(root.asked(), root.program + " uninstall\n");
}
