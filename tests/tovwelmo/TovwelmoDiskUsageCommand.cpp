// Runs the built companion tool's disk-usage command on fixture trees, as AI tools run it.

#include "BuiltTool.hpp"
#include "core/common/ChildProcess.hpp"
#include "core/common/Json.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace welmo;
using platform::fake::TempDir;
using testing_tovwelmo::toolPath;

namespace {

// Every argument error is followed on stderr by this usage line.
const std::string kUsage = "usage: tovwelmo disk-usage [PATH] [--depth N]\n";

class TovwelmoDiskUsage : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!platform::pathExists(toolPath())) {
            GTEST_SKIP() << "no tool at " << toolPath();
        }
        // A 3 MiB file two levels down is the only content of the scanned tree.
        std::filesystem::create_directories(t / "tree/sub");
        std::ofstream(t / "tree/sub/data") << std::string(3 << 20, 'x');
    }
    // The working folder defaults to "/", so a relative path resolves inside the temporary folder
    // only when a test passes it as cwd.
    welmo::ChildResult run(std::vector<std::string> args, std::string cwd = "/") {
        welmo::ChildSpec spec{toolPath(), std::move(args)};
        spec.environment = std::vector<std::string>{"XDG_DATA_HOME=" + (t / "data"), "HOME=" + (t / "home"),
                                                    "PATH=/usr/bin:/bin"};
        spec.workingDirectory = cwd;
        spec.captureError = true;
        spec.timeout = std::chrono::seconds(60);
        return welmo::runChild(spec);
    }
    TempDir t;
};

} // namespace

// Argument errors exit with 2 and print the usage line; a path that cannot be scanned exits with 1
// and no usage, and neither writes anything to stdout.
TEST_F(TovwelmoDiskUsage, BadArgumentsAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The depth bounds are tested just outside the range: -1 below 0 and 65 above 64.
    const Case cases[] = {
        {{"--depth"}, "error: --depth needs a value\n"},
        {{"--depth", "x"}, "error: --depth must be a whole number, not \"x\"\n"},
        {{"--depth", "-1"}, "error: --depth must be from 0 to 64, not \"-1\"\n"},
        {{"--depth", "65"}, "error: --depth must be from 0 to 64, not \"65\"\n"},
        {{"--frob"}, "error: unknown option \"--frob\"\n"},
        {{"/a", "/b"}, "error: unexpected argument \"/b\"\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"disk-usage"};
        // Each case's arguments follow the command name.
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run(args);
        EXPECT_EQ(r.exitCode, 2) << c.args[0];
        EXPECT_EQ(r.error, c.error + kUsage);
        EXPECT_TRUE(r.output.empty());
    }
    auto missing = run({"disk-usage", t / "missing"});
    EXPECT_EQ(missing.exitCode, 1);
    // The reason is the system's text for ENOENT.
    EXPECT_EQ(missing.error, "error: cannot scan " + (t / "missing") + ": No such file or directory\n");
}

TEST_F(TovwelmoDiskUsage, PrintsTheCompactSummaryOfAFolder) {
    // Depth 1 asks for children, but the 3 MiB subfolder is expected to be dropped as too small.
    auto r = run({"disk-usage", t / "tree", "--depth", "1"});
    ASSERT_TRUE(r.succeeded()) << r.error;
    ASSERT_EQ(r.output.back(), '\n');
    auto j = welmo::json::Value::parse(r.output);
    EXPECT_EQ(j["scanned"]["path"], t / "tree");
    EXPECT_EQ(j["complete"], true);
    EXPECT_EQ(j["grew_recently_basis"],
              "files created or changed in the last 7 days (no earlier scan to compare with yet)");
    EXPECT_FALSE(j["scanned"].contains("children")) << "3 MiB is below the tree's floor";
    // Slashes in the JSON are written plainly, never escaped as "\/".
    EXPECT_EQ(r.output.find("\\/"), std::string::npos);
    EXPECT_FALSE(platform::pathExists(t / "data/TovikWelmo")) << "a folder scan stores nothing";
}

TEST_F(TovwelmoDiskUsage, RelativePathsAreReadFromTheWorkingFolder) {
    // Working from t, the "..", the repeated "sub" and the trailing slash collapse to the absolute
    // path t/tree/sub.
    auto r = run({"disk-usage", "tree/sub/../sub/"}, t.path());
    ASSERT_TRUE(r.succeeded()) << r.error;
    EXPECT_EQ(welmo::json::Value::parse(r.output)["scanned"]["path"], t / "tree/sub");
}

// A relative path needs the working folder; when it is gone, no other folder is scanned instead.
TEST_F(TovwelmoDiskUsage, RelativePathWithoutAWorkingFolderIsRefused) {
    std::filesystem::create_directories(t / "gone");
    // sh gets "sh" as $0, the folder as $1 and the tool as $2; it enters the folder, removes it,
    // then execs the tool, which inherits a working folder that no longer exists.
    welmo::ChildSpec spec{
        "/bin/sh",
        {"-c", "cd \"$1\" && rmdir \"$1\" && exec \"$2\" disk-usage .", "sh", t / "gone", toolPath()}};
    spec.environment = std::vector<std::string>{"XDG_DATA_HOME=" + (t / "data"), "HOME=" + (t / "home"),
                                                "PATH=/usr/bin:/bin"};
    spec.captureError = true;
    spec.timeout = std::chrono::seconds(60);
    auto r = welmo::runChild(spec);
    EXPECT_EQ(r.exitCode, 1);
    // Only the prefix is fixed; the reason the system gives follows it.
    EXPECT_EQ(r.error.rfind("error: cannot scan .: the working folder cannot be told: ", 0), 0u) << r.error;
    EXPECT_TRUE(r.output.empty());
}

// Anything but a folder is an error, never an empty report that says it is complete: a file, a
// pipe, the tool's own input, links to them and a link to itself. A link to a folder is that folder.
TEST_F(TovwelmoDiskUsage, AnythingButAFolderIsAnError) {
    std::ofstream(t / "file") << "x";
    ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink(t / "file", t / "to-file");
    std::filesystem::create_symlink(t / "to-file", t / "to-link-to-file");
    // A link to itself fails to resolve, and its reason is the system's ELOOP text.
    std::filesystem::create_symlink(t / "self", t / "self");
    const std::string notAFolder = "it is not a folder";
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {t / "file", notAFolder},
        {t / "pipe", notAFolder},
        {"/proc/self/fd/0", notAFolder},
        {t / "to-file", notAFolder},
        {t / "to-link-to-file", notAFolder},
        {t / "self", std::strerror(ELOOP)},
    };
    for (const auto& c : cases) {
        auto r = run({"disk-usage", c.path});
        EXPECT_EQ(r.exitCode, 1) << c.path;
        EXPECT_EQ(r.error, "error: cannot scan " + c.path + ": " + c.reason + "\n");
        EXPECT_TRUE(r.output.empty()) << c.path;
    }
    // A link to a folder is scanned as that folder: the report names the target path and counts
    // its size.
    std::filesystem::create_symlink(t / "tree", t / "to-tree");
    auto r = run({"disk-usage", t / "to-tree", "--depth", "1"});
    ASSERT_TRUE(r.succeeded()) << r.error;
    auto j = welmo::json::Value::parse(r.output);
    EXPECT_EQ(j["scanned"]["path"], t / "tree");
    EXPECT_FALSE(j["scanned"].contains("not_counted"));
    EXPECT_FALSE(j["scanned"]["size_gb"].is_null()) << "counted, not refused";
}
