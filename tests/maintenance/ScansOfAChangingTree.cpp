// The disk-usage window's scan of a tree that changes under it: folders that vanish after the walk
// entered them, entries whose facts cannot be read, folders that cannot be listed. The window ends
// with the partial result (what was counted, the closed folders flagged, the rest counted as not
// counted), never a crash; a stopped scan says it did not finish.

#include "Tovik_Welmo/maintenance/model/DiskUsageWindow.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/FileTree.hpp"
#include "platform/fake/FakeFileTree.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/maintenance/MaintenanceFixture.hpp"

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace welmo;
using namespace welmo::testing_maintenance;
using Kind = platform::TreeEntryKind;

namespace {

struct ScanRig {
    platform::fake::TempDir tmp;
    FakeScheduler queue;
    std::unique_ptr<DiskUsageModel> model;
    explicit ScanRig(const std::string& root) {
        WelmoStore::setDirectory(tmp / "store");
        auto services = DiskUsageServices::application();
        auto v = volume(root, "Data");
        services.volumes = [v] { return std::vector<DiskUsage::Volume>{v}; };
        services.home = [this] { return tmp / "home"; };
        model = std::make_unique<DiskUsageModel>(services, queue);
    }
    // Serves the main queue until the scan has been finished there.
    bool waitForReport() {
        for (int i = 0; i < 60000 && (model->scanning() || !model->report()); ++i) {
            queue.advance(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return !model->scanning() && model->report();
    }
};

TEST(ChangingTree, VanishedAndUnreadableFoldersEndInThePartialResult) {
    auto trees = std::make_shared<platform::fake::FakeFileTrees>();
    const std::string r = "/data";
    trees->scripts[r] = {
        {Kind::folder, r, 0},
        {Kind::folder, r + "/a", 1},
        {Kind::file, r + "/a/f", 2, 4096},
        {Kind::folderAfter, r + "/a", 1},
        // Entered, then gone before its entries could be listed.
        {Kind::folder, r + "/gone", 1},
        {Kind::error, r + "/gone", 1},
        {Kind::folder, r + "/closed", 1},
        {Kind::unreadableFolder, r + "/closed", 1},
        {Kind::folder, r + "/b", 1},
        {Kind::noStat, r + "/b/vanished-file", 2},
        {Kind::file, r + "/b/y", 2, 4096},
        {Kind::folderAfter, r + "/b", 1},
        {Kind::folderAfter, r, 0},
    };
    platform::ScopedOverride<const platform::FileTrees> walk{platform::fileTreesSlot(), trees};
    ScanRig rig(r);
    rig.model->start(std::nullopt);
    ASSERT_TRUE(rig.waitForReport());
    const auto& report = *rig.model->report();
    EXPECT_TRUE(report.complete);
    ASSERT_TRUE(report.root.find(r + "/a"));
    EXPECT_EQ(report.root.find(r + "/a")->bytes, 2 << 20);
    const auto* closed = report.root.find(r + "/closed");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->lock, DiskUsage::Lock::noAccess);
    EXPECT_FALSE(report.root.find(r + "/gone"));
    ASSERT_TRUE(report.uncounted);
    EXPECT_EQ(report.uncounted->unreadable, 2);

    // The window shows it: the closed folder cannot be entered and says why.
    rig.model->setTab(DiskUsageModel::Tab::folders);
    auto browser = folderBrowserScreen(*rig.model, true);
    bool flagged = false;
    for (const auto& row : browser.rows) {
        if (row.path == r + "/closed") {
            flagged = row.right == FolderRowScreen::Right::needsAccess && !row.enters;
        }
    }
    EXPECT_TRUE(flagged);
    EXPECT_EQ(diskStatusScreen(*rig.model).kind, DiskStatusScreen::Kind::report);
}

// Walks that open only once the test lets them, so that a stop is asked for before the walk runs.
struct GatedTrees final : platform::FileTrees {
    platform::fake::FakeFileTrees inner;
    mutable std::mutex mutex;
    mutable std::condition_variable opened;
    bool open_ = false;
    std::unique_ptr<platform::FileTreeWalk> open(const std::string& root,
                                                 platform::MayEnter mayEnter) const override {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open_; });
        return inner.open(root, std::move(mayEnter));
    }
    void letOpen() {
        std::lock_guard lock(mutex);
        open_ = true;
        opened.notify_all();
    }
};

TEST(ChangingTree, AStoppedScanShowsWhatItCountedAsUnfinished) {
    auto trees = std::make_shared<GatedTrees>();
    const std::string r = "/data";
    auto& script = trees->inner.scripts[r];
    script.push_back({Kind::folder, r, 0});
    for (int i = 0; i < 12000; ++i) {
        script.push_back({Kind::file, r + "/f" + std::to_string(i), 1, 8});
    }
    script.push_back({Kind::folderAfter, r, 0});
    platform::ScopedOverride<const platform::FileTrees> walk{platform::fileTreesSlot(), trees};
    ScanRig rig(r);
    // Stopped before it starts: the walk stops at its first check, after 5,000 entries.
    rig.model->start(std::nullopt);
    rig.model->stop();
    trees->letOpen();
    ASSERT_TRUE(rig.waitForReport());
    const auto& report = *rig.model->report();
    EXPECT_FALSE(report.complete);
    EXPECT_GT(report.root.files, 0);
    EXPECT_LT(report.root.files, 12000);
    EXPECT_EQ(diskStatusScreen(*rig.model).incomplete, "(не до конца)");
}

TEST(ChangingTree, FoldersRemovedWhileARealScanRunsNeverBreakIt) {
    platform::fake::TempDir tmp;
    const std::string root = tmp / "tree";
    for (int d = 0; d < 200; ++d) {
        std::string folder = root + "/d" + std::to_string(d) + "/inner";
        std::filesystem::create_directories(folder);
        for (int f = 0; f < 60; ++f) {
            int fd = ::open((folder + "/f" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT, 0644);
            ::close(fd);
        }
    }
    // Where permissions hold (not for root), some folders cannot be listed at all.
    const bool permissionsHold = ::geteuid() != 0;
    if (permissionsHold) {
        for (int d = 0; d < 200; d += 10) {
            std::filesystem::permissions(root + "/d" + std::to_string(d), std::filesystem::perms::none);
        }
    }
    ScanRig rig(root);
    std::atomic<bool> stop{false};
    std::thread remover([&] {
        // Folders go from the far end while the walk comes from the near one.
        for (int d = 199; d >= 0 && !stop; --d) {
            if (d % 10 != 0) {
                std::error_code ec;
                std::filesystem::remove_all(root + "/d" + std::to_string(d), ec);
            }
        }
    });
    rig.model->start(std::nullopt);
    bool finished = rig.waitForReport();
    stop = true;
    remover.join();
    if (permissionsHold) {
        for (int d = 0; d < 200; d += 10) {
            std::filesystem::permissions(root + "/d" + std::to_string(d), std::filesystem::perms::owner_all);
        }
    }
    ASSERT_TRUE(finished);
    const auto& report = *rig.model->report();
    EXPECT_TRUE(report.complete);
    EXPECT_EQ(report.root.path, root);
    EXPECT_GE(report.root.bytes, 0);
    if (permissionsHold) {
        const auto* closed = report.root.find(root + "/d10");
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->lock, DiskUsage::Lock::noAccess);
    }
}

} // namespace
