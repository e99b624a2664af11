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
    EXPECT_EQ(a.bigFiles[1].path, H + "/Downloads/debian-13-amd64.iso");
}

// What a Linux machine's startup volume looks like: the system's folders beside the home folder,
// and the rest this account cannot read.
TEST(SampleDiskReportIsFixed, TreeInItsOrder) {
    auto r = DiskUsage::sampleReport(H, kDate);
    EXPECT_EQ(r.root.name, "debian");
    EXPECT_EQ(names(r.root), (std::vector<std::string>{"sample", "var", "usr", "Unreadable and not counted",
                                                       "snap", "opt", "boot", "lost+found"}));
    const auto* rest = r.root.find("(unreadable)");
    ASSERT_TRUE(rest);
    EXPECT_FALSE(rest->isFolder);
    EXPECT_EQ(rest->files, 0);
    EXPECT_FALSE(r.root.find("/System"));
    EXPECT_EQ(r.root.bytes, r.volume.usedBytes()) << "the used space, all of it accounted for";
    EXPECT_EQ(names(*r.root.find(H)),
              (std::vector<std::string>{"Pictures", ".local", "Projects", "Videos", ".cache", "Downloads",
                                        ".var", "Documents", ".npm", ".config"}));
    EXPECT_EQ(names(*r.root.find("/var")), (std::vector<std::string>{"lib", "cache", "log"}));
    EXPECT_EQ(r.root.find("/lost+found")->lock, DiskUsage::Lock::noAccess);
    EXPECT_EQ(r.volume.format, "ext4");
    EXPECT_TRUE(r.fullDiskAccess);
    EXPECT_TRUE(r.skipped.empty());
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
    EXPECT_EQ(grown,
              (std::vector<std::string>{"/var/lib/docker", H + "/Downloads", H + "/.cache", H + "/Videos"}));
    std::set<std::string> advised;
    for (const auto& a : r.advice) {
        advised.insert(a.path);
    }
    for (const std::string& path :
         std::vector<std::string>{"/usr", "/var/lib/docker", "/var/cache/apt", "/var/log",
                                  H + "/.local/share/Trash", H + "/.local/share/Steam", H + "/.cache"}) {
        EXPECT_TRUE(advised.count(path)) << path;
    }
}
