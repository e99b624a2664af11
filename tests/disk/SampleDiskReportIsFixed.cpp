#include "core/disk/PathKinds.hpp"
#include "core/disk/SampleDiskReport.hpp"

#include <gtest/gtest.h>
#include <set>

using namespace welmo;

namespace {

const std::string H = "/Users/sample";
const welmo::Date kDate = *welmo::parseISO8601("2026-12-12T13:05:00Z");

void collect(const DiskUsage::Node& n, std::set<std::string>& paths) {
    paths.insert(n.path);
    for (const auto& c : n.children) {
        collect(c, paths);
    }
}

std::vector<std::string> names(const DiskUsage::Node& n) {
    std::vector<std::string> out;
    for (const auto& c : n.children) {
        out.push_back(c.name);
    }
    return out;
}

} // namespace

TEST(SampleDiskReportIsFixed, SameInputsGiveEqualReports) {
    auto a = DiskUsage::sampleReport(H, kDate);
    EXPECT_EQ(a, DiskUsage::sampleReport(H, kDate));
    auto later = DiskUsage::sampleReport(H, kDate + std::chrono::hours(24));
    EXPECT_EQ(*later.bigFiles[0].modified - *a.bigFiles[0].modified, std::chrono::hours(24));
    EXPECT_EQ(*a.bigFiles[0].modified, kDate - std::chrono::seconds(7776000));
    EXPECT_EQ(a.bigFiles[1].path, H + "/Downloads/Installer.dmg");
}

TEST(SampleDiskReportIsFixed, TreeInItsOrder) {
    auto r = DiskUsage::sampleReport(H, kDate);
    EXPECT_EQ(r.root.name, "Macintosh HD");
    EXPECT_EQ(names(r.root),
              (std::vector<std::string>{"macOS, system and not counted", "sample", "Applications"}));
    EXPECT_FALSE(r.root.children[0].isFolder);
    EXPECT_EQ(r.root.children[0].files, 0);
    const auto* library = r.root.find(H + "/Library");
    ASSERT_TRUE(library);
    EXPECT_EQ(names(*library), (std::vector<std::string>{"Developer", "Application Support", "Caches", "Logs",
                                                         "Containers", "Mobile Documents"}));
    EXPECT_EQ(names(*r.root.find(H)), (std::vector<std::string>{"Library", "Pictures", "Movies", "Downloads",
                                                                ".npm", "Documents", "Desktop"}));
    EXPECT_EQ(r.root.find(H + "/Library/Application Support/MobileSync")->lock, DiskUsage::Lock::noAccess);
    EXPECT_EQ(r.volume.format, "APFS");
    EXPECT_EQ(r.skipped.size(), 3u);
    EXPECT_EQ(r.accessKey, "");
    EXPECT_FALSE(r.recentSince);
}

TEST(SampleDiskReportIsFixed, AdviceAndGrowthFollowTheScannersRules) {
    auto r = DiskUsage::sampleReport(H, kDate);
    std::set<std::string> known;
    collect(r.root, known);
    for (const auto& f : r.bigFiles) {
        known.insert(f.path);
    }
    ASSERT_FALSE(r.advice.empty());
    for (const auto& a : r.advice) {
        EXPECT_TRUE(known.count(a.path)) << a.path;
        EXPECT_EQ(a.kind, DiskUsage::kind(a.path, H)) << a.path;
    }
    std::vector<std::string> grown;
    for (const auto& c : r.recent) {
        grown.push_back(c.path);
    }
    EXPECT_EQ(grown, (std::vector<std::string>{H + "/Library/Developer/Xcode/DerivedData",
                                               H + "/Library/Developer/CoreSimulator/Devices",
                                               H + "/Downloads", H + "/Library/Caches", H + "/Movies"}));
}
