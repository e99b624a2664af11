#pragma once
// What the scan tests share: a private store, a machine without volumes unless a test adds some,
// the real walk unless a test scripts one, and small builders of trees.

#include "core/disk/DiskScan.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/FileTree.hpp"
#include "platform/SystemInfo.hpp"
#include "platform/fake/FakeFileTree.hpp"
#include "platform/fake/FakeSystemInfo.hpp"
#include "platform/fake/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>

namespace welmo::test {

class ScanFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        WelmoStore::setDirectory(temp / "store");
        system = std::make_shared<platform::fake::FakeSystemInfo>();
        systemInstalled.emplace(platform::systemInfoSlot(), system);
    }
    void TearDown() override {
        treesInstalled.reset();
        systemInstalled.reset();
    }

    // Scripted walks from now on.
    platform::fake::FakeFileTrees& script() {
        if (!fake) {
            fake = std::make_shared<platform::fake::FakeFileTrees>();
            treesInstalled.emplace(platform::fileTreesSlot(), fake);
        }
        return *fake;
    }

    DiskUsage::Report scanFolder(const std::string& path, const DiskUsage::Access& access = {},
                                 double budget = 600) {
        DiskUsage::Progress progress;
        return DiskUsage::scan(path, std::nullopt, access, progress, home, budget);
    }

    // A file whose allocated size is at least `bytes` (written, so that blocks are allocated).
    static void file(const std::string& path, size_t bytes) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << std::string(bytes, 'x');
    }

    static int64_t allocated(const std::string& path) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return int64_t(st.st_blocks) * 512;
    }

    platform::fake::TempDir temp;
    std::string home = temp / "home";
    std::shared_ptr<platform::fake::FakeSystemInfo> system;
    std::shared_ptr<platform::fake::FakeFileTrees> fake;
    std::optional<platform::ScopedOverride<const platform::SystemInfo>> systemInstalled;
    std::optional<platform::ScopedOverride<const platform::FileTrees>> treesInstalled;
};

using Kind = platform::TreeEntryKind;
using Entry = platform::fake::FakeFileTrees::Entry;

inline Entry folder(std::string path, int level) {
    return {Kind::folder, std::move(path), level};
}
inline Entry done(std::string path, int level) {
    return {Kind::folderAfter, std::move(path), level};
}
inline Entry regular(std::string path, int level, int64_t blocks, int64_t modified = 0) {
    Entry e{Kind::file, std::move(path), level, blocks};
    e.modified = modified;
    return e;
}

inline DiskUsage::Access permissions(bool fullDiskAccess, bool userFolders,
                                     std::set<std::string> allowed = {}) {
    return {fullDiskAccess, userFolders, std::move(allowed)};
}

inline const DiskUsage::Node* child(const DiskUsage::Node& n, const std::string& path) {
    for (const auto& c : n.children) {
        if (c.path == path) {
            return &c;
        }
    }
    return nullptr;
}

} // namespace welmo::test
