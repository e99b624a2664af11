/*
 * Checks the compact summary that Compact::diskUsage builds from a disk usage report as a nested
 * JSON value. The tests cover which folders of the scanned tree it lists and how deep, and how it
 * shows locked folders, big files, advice, growth and free-space change. They also cover how it
 * carries paths that are not UTF-8. Each test wraps a tree from the node and locked builders in
 * reportOf and reads what summary returns. Some turn the value into text with Compact::jsonText
 * and parse it back, to see what a reader of the text gets.
 */
#include "TreeBuilders.hpp"
#include "core/common/Base64.hpp"
#include "core/compact/CompactDiskUsage.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test;
using Compact::Value;
using DiskUsage::Node;

namespace {

// Home folder given to every summary.
const std::string H = "/home/o";
// Fixed current time given to every summary, so dates in the output and the recent window never
// depend on the real clock.
const welmo::Date kNow = *welmo::parseISO8601("2026-12-12T13:05:00Z");

// Wraps a tree in a finished report of a 500 GiB volume with 200 GiB free. ListsTotalsAndBasis
// checks that the free-change lookup receives exactly that path "/" and that free size.
DiskUsage::Report reportOf(Node root) {
    DiskUsage::Report r;
    r.volume = {"/", "Macintosh HD", 500 * GiB, 200 * GiB, 10 * GiB, true, true, "APFS"};
    r.root = std::move(root);
    r.date = kNow;
    // The summary shows 12.7 seconds as 12.
    r.seconds = 12.7;
    r.complete = true;
    r.accessKey = "-";
    return r;
}

// With no lookup given, the summary has no free-change keys; depth sets how many levels of
// children are nested.
Value summary(const DiskUsage::Report& r, int depth = 3, const Compact::FreeChangeLookup& lookup = {}) {
    return Compact::diskUsage(r, depth, H, lookup, kNow);
}

// Empty when the folder has no "children" key, which is how the summary shows a folder with
// nothing listed, since it writes no empty array.
std::vector<std::string> childPaths(const Value& folder) {
    std::vector<std::string> out;
    if (folder.contains("children")) {
        for (const auto& c : folder["children"]) {
            out.push_back(c["path"]);
        }
    }
    return out;
}

} // namespace

TEST(CompactDiskUsageSummary, SizeFloorOfTheTree) {
    // The four checks match the larger of 100 MiB and a two-hundredth of the total: 20971520000 /
    // 200 is exactly 104857600, one byte less stays at the 100 MiB minimum, and 100 GiB / 200
    // gives 512 MiB.
    EXPECT_EQ(Compact::sizeFloor(10 * GiB), 104857600);
    EXPECT_EQ(Compact::sizeFloor(20971519999), 104857600);
    EXPECT_EQ(Compact::sizeFloor(20971520000), 104857600);
    EXPECT_EQ(Compact::sizeFloor(107374182400), 536870912);

    // A child of exactly the floor is listed, and one a byte smaller is not.
    auto r = reportOf(node(H, 10 * GiB, {node(H + "/exact", 104857600), node(H + "/below", 104857599)}));
    EXPECT_EQ(childPaths(summary(r)["scanned"]), std::vector<std::string>{H + "/exact"});
    auto small = reportOf(node(H, 10 * GiB, {node(H + "/a", MiB), node(H + "/b", 2 * MiB)}));
    EXPECT_FALSE(summary(small)["scanned"].contains("children")) << "no empty array";
}

TEST(CompactDiskUsageSummary, DepthLimitsTheNesting) {
    auto chain = node(
        H, 10 * GiB,
        {node(H + "/1", 5 * GiB,
              {node(H + "/1/2", 4 * GiB, {node(H + "/1/2/3", 3 * GiB, {node(H + "/1/2/3/4", 2 * GiB)})})})});
    auto r = reportOf(chain);
    EXPECT_FALSE(summary(r, 0)["scanned"].contains("children"));
    auto s = summary(r, 3)["scanned"];
    // Depth 3 reaches H/1/2/3; its 2 GiB child is above the floor but one level too deep, so it is
    // cut.
    auto level3 = s["children"][0]["children"][0]["children"][0];
    EXPECT_EQ(level3["path"], H + "/1/2/3");
    EXPECT_FALSE(level3.contains("children"));
}

TEST(CompactDiskUsageSummary, LockedFoldersListedAtTheRootOnly) {
    auto r = reportOf(
        node(H, 10 * GiB,
             {locked(H + "/Desktop", DiskUsage::Lock::privacy),
              node(H + "/Library", 2 * GiB, {locked(H + "/Library/Mail", DiskUsage::Lock::noAccess)}),
              locked(H + "/Secret", DiskUsage::Lock::noAccess)}));
    auto s = summary(r)["scanned"];
    // Locked folders come after the sized one, in tree order, and carry a reason in place of a
    // size; the lock inside Library is not lifted to the top.
    EXPECT_EQ(childPaths(s), (std::vector<std::string>{H + "/Library", H + "/Desktop", H + "/Secret"}));
    EXPECT_TRUE(s["children"][1]["size_gb"].is_null());
    EXPECT_EQ(s["children"][1]["not_counted"], "macOS asks the owner first");
    EXPECT_EQ(s["children"][2]["not_counted"], "needs Full Disk Access");
    EXPECT_FALSE(s["children"][0].contains("children")) << "a lock below the root is not listed";
    EXPECT_FALSE(s["children"][0].contains("not_counted"));
    // Library has no lock note but still gets the description and safety that match it.
    EXPECT_EQ(s["children"][0]["what"], "Settings and system data of your account");
    EXPECT_EQ(s["children"][0]["safety"], "keep");
}

TEST(CompactDiskUsageSummary, ListsTotalsAndBasis) {
    auto r = reportOf(node(H, 10 * GiB));
    for (int i = 0; i < 40; ++i) {
        // 40 files of 1 GiB; only 25 reach the summary.
        r.bigFiles.push_back({H + "/f" + std::to_string(i), GiB, std::nullopt});
    }
    r.bigFiles[0].modified = kNow;
    auto s = summary(r);
    EXPECT_EQ(s["largest_files"].size(), 25u);
    EXPECT_EQ(s["largest_files"][0]["modified"], "2026-12-12T13:05:00Z");
    EXPECT_TRUE(s["largest_files"][1]["modified"].is_null());
    // Advice stays an empty array, unlike children, and the totals keep all three keys at zero.
    EXPECT_EQ(s["advice"], Value::array());
    EXPECT_EQ(s["advice_totals_may_overlap"], Value::parse(R"({"keep_gb":0,"review_gb":0,"safe_gb":0})"));
    EXPECT_EQ(s["grew_recently_basis"],
              "files created or changed in the last 7 days (no earlier scan to compare with yet)");
    // 12.7 is cut to 12, not rounded.
    EXPECT_EQ(s["seconds"], 12);
    EXPECT_FALSE(s.contains("free_change_gb"));
    EXPECT_FALSE(s.contains("free_change_since"));

    DiskUsage::Kind cache{DiskUsage::Safety::safe,      "Cache", "Кэш", "how", "как",
                          DiskUsage::Actions::Cleanup{}};
    DiskUsage::Kind own{DiskUsage::Safety::review,    "Your files", "", "decide", "",
                        DiskUsage::Actions::Nothing{}};
    r.advice = {{H + "/a", "a", GiB, cache}, {H + "/b", "b", GiB / 2, cache}, {H + "/c", "c", 3 * GiB, own}};
    r.recent = {{H + "/Downloads", "Downloads", 2 * GiB}};
    r.recentSince = *welmo::parseISO8601("2026-12-05T09:00:00Z");
    // The lookup gets the volume path, its 200 GiB free and a 7-day window; returning minus 1.5
    // GiB gives free_change_gb -1.5 and free_change_since that point's date.
    s = summary(r, 3, [](const std::string& path, int64_t free, welmo::Date, double days) {
        EXPECT_EQ(path, "/");
        EXPECT_EQ(free, 200 * GiB);
        EXPECT_EQ(days, 7);
        return std::optional<Compact::FreeChange>(
            {-3 * GiB / 2, *welmo::parseISO8601("2026-12-05T10:00:00Z")});
    });
    // The two safe items add up to 1 GiB + 0.5 GiB = 1.5, the review item gives 3, and nothing is
    // kept.
    EXPECT_EQ(s["advice_totals_may_overlap"], Value::parse(R"({"keep_gb":0,"review_gb":3,"safe_gb":1.5})"));
    EXPECT_EQ(s["advice"][2],
              Value::parse(R"({"how":"decide","path":"/home/o/c","safety":"review","size_gb":3,
                                              "what":"Your files"})"));
    EXPECT_EQ(s["grew_recently"][0]["what"], "Downloads");
    EXPECT_EQ(s["grew_recently"][0]["size_gb"], 2);
    // With recentSince set, the basis names the earlier scan instead of the 7-day window of file
    // dates.
    EXPECT_EQ(s["grew_recently_basis"], "grown since the scan of 2026-12-05T09:00:00Z");
    EXPECT_EQ(s["free_change_gb"], -1.5);
    EXPECT_EQ(s["free_change_since"], "2026-12-05T10:00:00Z");
}

TEST(CompactDiskUsageSummary, VolumeMapAndText) {
    auto r = reportOf(node(H, GiB));
    r.volume = {"/Volumes/X", "X", 100 * GiB, 120 * GiB, GiB, false, false, "exfat"};
    r.skipped = {locked(H + "/Desktop", DiskUsage::Lock::privacy)};
    auto s = summary(r);
    // With 120 GiB free on a 100 GiB volume, used stops at 0 rather than going negative; the two
    // false flags give startup false and external true.
    EXPECT_EQ(s["volume"], Value::parse(R"({"external":true,"format":"exfat","free_gb":120,"name":"X",
        "path":"/Volumes/X","purgeable_gb":1,"startup":false,"total_gb":100,"used_gb":0})"));
    // Skipped folders are listed by path alone.
    EXPECT_EQ(s["not_counted"], Value::parse(R"(["/home/o/Desktop"])"));
    EXPECT_EQ(
        s["safety_legend"]["keep"],
        "system, app data, libraries, cloud and backups: never delete by hand; use the way given in how");
    auto text = Compact::jsonText(s);
    EXPECT_EQ(text.find("\\/"), std::string::npos) << "slashes plain";
    // The text starts with the advice key because keys come out sorted.
    EXPECT_EQ(text.rfind("{\"advice\":[],", 0), 0u) << "keys sorted";
}

// JSON text is UTF-8, so a path that is not comes out changed; its exact bytes come beside it in
// base64, and a path that is UTF-8 stays as it is with nothing beside it.
TEST(CompactDiskUsageSummary, PathsThatAreNotUTF8CarryTheirExactBytes) {
    const std::string latin1 = H + "/caf\xe9";         // é as Latin-1
    const std::string cut = H + "/\xe2\x82 cut";       // a sequence cut short
    const std::string surrogate = H + "/\xed\xa0\x80"; // a UTF-16 surrogate written as UTF-8
    const std::string fine = H + "/Caf\xc3\xa9 \xe2\x82\xac";
    // Children sort by size: the Latin-1 folder (3 GiB), the UTF-8 one (2 GiB), then the cut one
    // (1 GiB), which sets the indexes read below.
    auto r = reportOf(node(H, 10 * GiB, {node(latin1, 3 * GiB), node(fine, 2 * GiB), node(cut, GiB)}));
    r.bigFiles = {{latin1 + "/big\xff.iso", 2 * GiB, std::nullopt}};
    r.skipped = {locked(H + "/Desktop", DiskUsage::Lock::privacy),
                 locked(surrogate, DiskUsage::Lock::noAccess)};

    // What a tool reads: the text, parsed.
    auto s = *welmo::json::parse(Compact::jsonText(summary(r)));
    // Decodes a base64 field back to bytes, or gives a marker string when it does not decode, so a
    // mismatch shows in the failure message.
    auto exact = [](const Value& v) {
        auto bytes = welmo::base64Decoded(v.get<std::string>());
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(not base64)");
    };
    const auto& children = s["scanned"]["children"];
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(exact(children[0]["path_base64"]), latin1);
    EXPECT_EQ(children[1]["path"], fine);
    EXPECT_FALSE(children[1].contains("path_base64"));
    EXPECT_EQ(exact(children[2]["path_base64"]), cut);
    // The home path is plain ASCII, so the root has no base64 field.
    EXPECT_FALSE(s["scanned"].contains("path_base64"));
    EXPECT_EQ(exact(s["largest_files"][0]["path_base64"]), latin1 + "/big\xff.iso");
    // The base64 list runs beside not_counted entry by entry, with null for the Desktop path that
    // needs none.
    ASSERT_EQ(s["not_counted_base64"].size(), 2u);
    EXPECT_TRUE(s["not_counted_base64"][0].is_null());
    EXPECT_EQ(exact(s["not_counted_base64"][1]), surrogate);
    EXPECT_FALSE(s["volume"].contains("path_base64"));

    // With the surrogate path gone, no skipped path needs its bytes, so the whole list is left
    // out.
    r.skipped.pop_back();
    EXPECT_FALSE(summary(r).contains("not_counted_base64")) << "only when a listed path needs it";
}

TEST(CompactDiskUsageSummary, EntriesNotCountedAreSaid) {
    auto r = reportOf(node(H, GiB));
    EXPECT_FALSE(summary(r).contains("not_counted_entries"));
    // Two entries with paths too long, one unreadable, and the folders they were in, one of them
    // named with a byte that is not UTF-8.
    r.uncounted = DiskUsage::Uncounted{2, 1, {H + "/deep", H + "/odd\xff"}};
    auto s = (*welmo::json::parse(Compact::jsonText(summary(r))))["not_counted_entries"];
    EXPECT_EQ(s["path_too_long"], 2);
    EXPECT_EQ(s["unreadable"], 1);
    // In the text the bad byte becomes U+FFFD; the exact bytes sit at the same index of
    // in_folders_base64.
    EXPECT_EQ(s["in_folders"], Value::parse(R"(["/home/o/deep", "/home/o/odd\ufffd"])"));
    EXPECT_EQ(s["in_folders_base64"][1], welmo::base64Encoded(welmo::bytesOf(H + "/odd\xff")));
    EXPECT_TRUE(s["about"].is_string());
}
