// Runs the built companion tool's cleanup preview on a fixture home, as AI tools run it.

#include "BuiltTool.hpp"
#include "core/common/ChildProcess.hpp"
#include "core/common/Json.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace welmo;
using testing_tovwelmo::toolPath;

namespace {

// Each test is skipped when the built tool is absent, so a build without it still passes.
class TovwelmoCleanupPreview : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!platform::pathExists(toolPath())) {
            GTEST_SKIP() << "no tool at " << toolPath();
        }
    }
    // A file with `bytes` allocated on disk.
    void allocated(const std::string& path, off_t bytes) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // A fatal ASSERT inside this void helper returns only from the helper; the test goes on
        // running.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::posix_fallocate(fd, 0, bytes), 0);
        ::close(fd);
    }
    // HOME, XDG_DATA_HOME and TMPDIR all point inside the temporary folder, and no other variable
    // reaches the child.
    welmo::ChildResult run(std::vector<std::string> args) {
        welmo::ChildSpec spec{toolPath(), std::move(args)};
        spec.environment = std::vector<std::string>{"XDG_DATA_HOME=" + (t / "data"), "HOME=" + (t / "home"),
                                                    "TMPDIR=" + (t / "tmp"), "PATH=/usr/bin:/bin"};
        spec.captureError = true;
        spec.timeout = std::chrono::seconds(120);
        return welmo::runChild(spec);
    }
    platform::fake::TempDir t;
};

} // namespace

// The 30 MiB pip cache is offered; the 1 MiB npm cache is expected to be left out.
TEST_F(TovwelmoCleanupPreview, ListsWhatCouldGoWithSizesAndIds) {
    std::filesystem::create_directories(t / "tmp");
    allocated(t / "home/Library/Caches/pip/wheels/blob", 30 << 20);
    allocated(t / "home/.npm/_cacache/small", 1 << 20); // below the floor: not offered
    auto r = run({"cleanup-preview"});
    ASSERT_EQ(r.exitCode, 0) << r.error;
    auto v = json::parse(r.output);
    ASSERT_TRUE(v) << r.output;
    const auto& items = (*v)["items"];
    ASSERT_EQ(items.size(), 1u) << r.output;
    EXPECT_EQ(items[0]["id"], "pip-cache");
    EXPECT_EQ(items[0]["removal"], "contents");
    EXPECT_EQ(items[0]["path_list"][0], t / "home/Library/Caches/pip");
    EXPECT_TRUE(items[0]["size_gb"].is_number());
    // The reply points to suggest_cleanup as the follow-up step.
    EXPECT_TRUE((*v)["next"].get<std::string>().find("suggest_cleanup") != std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(t / "home/Library/Caches/pip/wheels/blob")) << "it only looks";
}
