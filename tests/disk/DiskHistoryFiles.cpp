/*
 * Checks DiskHistory, which keeps snapshot files of folder sizes for each volume and a file of
 * free-space points in a history folder under the store directory. It also reads them back for
 * comparisons. The fixture points the store at a temporary directory, fixes the time zone and
 * catches log lines, so each test starts with no history and can see what was logged. Tests cover
 * when a save replaces, joins or drops an older record, and the stored JSON form. They also cover
 * the depth and floor of snapshot sizes, how damaged files are set aside, and how the baseline and
 * the free change pick the record nearest the asked days.
 */
#include "core/common/Log.hpp"
#include "core/compact/CompactStatus.hpp"
#include "core/disk/DiskAdvice.hpp"
#include "core/disk/DiskHistory.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/common/ScopedProcessState.hpp"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace welmo;
using DiskUsage::Node;

namespace {

// Bytes in a mebibyte.
constexpr int64_t MiB = 1048576;

welmo::Date at(const char* iso) {
    return *welmo::parseISO8601(iso);
}

// Adds a possibly fractional or negative number of seconds to a date, so tests can step back and
// forth from fixed times.
welmo::Date plus(welmo::Date d, double seconds) {
    return d + std::chrono::duration_cast<welmo::Clock::duration>(std::chrono::duration<double>(seconds));
}

class HistoryFixture : public ::testing::Test {
  protected:
    // Calendar days are those of the owner's time zone; fix it for the test.
    test_common::ScopedTimeZone zone{"UTC"};
    void SetUp() override {
        // Points the store, and with it the history folder, at a fresh temporary directory, so
        // every test starts with no files.
        WelmoStore::setDirectory(temp / "store");
        // Collects each logged line, so tests can check that a damaged file was reported and that
        // a normal save says nothing.
        welmo::log::setSink([this](std::string_view line) { logged.emplace_back(line); });
    }
    // Removes the sink, whose lambda holds this fixture, before the fixture is destroyed.
    void TearDown() override { welmo::log::setSink({}); }

    // A report with only a root of the given size, enough for one stored size per snapshot.
    DiskUsage::Report reportOf(const std::string& volume, const std::string& key, int64_t bytes = 100 * MiB) {
        DiskUsage::Report r;
        r.volume.path = volume;
        r.accessKey = key;
        r.root.path = volume;
        r.root.bytes = bytes;
        return r;
    }

    std::string file(const std::string& name) { return DiskHistory::folder() + "/" + name; }
    void write(const std::string& name, const std::string& text) {
        // The history folder may not exist before the first save, and an ofstream does not create
        // folders.
        std::filesystem::create_directories(DiskHistory::folder());
        std::ofstream(file(name)) << text;
    }

    platform::fake::TempDir temp;
    std::vector<std::string> logged;
};

} // namespace

TEST_F(HistoryFixture, OneSnapshotPerDayAndAccessKey) {
    auto morning = at("2026-12-10T08:00:00Z");
    DiskHistory::saveSnapshot(reportOf("/", "-", 100 * MiB), morning);
    // Same day and same key, so it replaces the first snapshot.
    DiskHistory::saveSnapshot(reportOf("/", "-", 200 * MiB), plus(morning, 3600));
    // A different key on the same day is kept beside it.
    DiskHistory::saveSnapshot(reportOf("/", "fda", 300 * MiB), plus(morning, 7200));
    auto list = DiskHistory::loadSnapshots("/");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].accessKey, "-");
    EXPECT_EQ(list[0].sizes.at("/"), 200 * MiB) << "the later scan of the day replaces the earlier";
    EXPECT_EQ(list[1].accessKey, "fda");
    EXPECT_TRUE(std::filesystem::exists(file("startup.json")));

    DiskHistory::saveSnapshot(reportOf("/Volumes/My Disk", "-"), at("2026-12-10T23:59:00Z"));
    DiskHistory::saveSnapshot(reportOf("/Volumes/My Disk", "-"), at("2026-12-11T00:01:00Z"));
    EXPECT_EQ(DiskHistory::loadSnapshots("/Volumes/My Disk").size(), 2u) << "23:59 and 00:01 are two days";
    // A volume path maps to a file name with each slash turned into an underscore.
    EXPECT_TRUE(std::filesystem::exists(file("_Volumes_My Disk.json")));
    EXPECT_TRUE(logged.empty());
}

TEST_F(HistoryFixture, SnapshotFileKeysAndForm) {
    DiskHistory::saveSnapshot(reportOf("/", "-", 60 * MiB), at("2026-12-10T08:00:00Z"));
    auto text = platform::readFile(file("startup.json"));
    // The stored form escapes the slash and sorts its keys; 60 MiB is 62914560 bytes.
    EXPECT_EQ(*text, R"([{"accessKey":"-","date":"2026-12-10T08:00:00Z","sizes":{"\/":62914560}}])");
}

TEST_F(HistoryFixture, SnapshotSizesDownToDepthTenAndFiftyMegabytes) {
    Node leaf;
    leaf.path = "/d11";
    leaf.bytes = 100 * MiB;
    Node chain = leaf;
    // Builds d0 to d10 above d11, each 100 MiB, so d0 is the root at depth 0 and d11 sits at depth
    // 11.
    for (int depth = 10; depth >= 0; --depth) {
        Node parent;
        parent.path = "/d" + std::to_string(depth);
        parent.bytes = 100 * MiB;
        parent.children = {chain};
        chain = parent;
    }
    auto sizes = DiskHistory::sizes(chain, 52428800, 10);
    // Depths 0 to 10 give 11 entries; d11 lies past depth 10.
    EXPECT_EQ(sizes.size(), 11u);
    EXPECT_TRUE(sizes.count("/d10"));
    EXPECT_FALSE(sizes.count("/d11"));

    Node root{"r", "/r", 200 * MiB, 0, {}, std::nullopt, true, 0};
    Node exact{"e", "/r/e", 52428800, 0, {}, std::nullopt, true, 0};
    Node below{"b",          "/r/b", 52428799, 0, {{"x", "/r/b/x", 52428799, 0, {}, std::nullopt, true, 0}},
               std::nullopt, true,   0};
    Node locked{"l", "/r/l", 90 * MiB, 0, {}, DiskUsage::Lock::privacy, true, 0};
    root.children = {exact, below, locked};
    // Exactly 50 MiB is kept; b is one byte short and so is its child, so neither is stored; the
    // locked folder is left out whatever its size.
    EXPECT_EQ(DiskHistory::sizes(root, 52428800, 10),
              (DiskUsage::Sizes{{"/r", 200 * MiB}, {"/r/e", 52428800}}));
}

TEST_F(HistoryFixture, FortySnapshotsForThirtyOneDays) {
    auto start = at("2026-10-01T12:00:00Z");
    // 41 snapshots, ten minutes apart, with distinct keys on one day, so none replaces another.
    for (int i = 0; i < 41; ++i) {
        DiskHistory::saveSnapshot(reportOf("/", "k" + std::to_string(i)), plus(start, i * 600.0));
    }
    auto list = DiskHistory::loadSnapshots("/");
    ASSERT_EQ(list.size(), 40u);
    EXPECT_EQ(list.front().accessKey, "k1") << "the oldest went";

    // 2678400 seconds is 31 days, so this save lands 31 days after k1; k0 had already gone under
    // the cap of 40.
    DiskHistory::saveSnapshot(reportOf("/", "new"), plus(start, 2678400 + 600));
    list = DiskHistory::loadSnapshots("/");
    ASSERT_EQ(list.size(), 40u);
    EXPECT_EQ(list.front().accessKey, "k2") << "k1 is 31 days old at the next save";
}

TEST_F(HistoryFixture, FreePointsAtMostHourly) {
    auto t = at("2026-12-10T08:00:00Z");
    DiskHistory::recordFree({{"/", 100}}, t);
    DiskHistory::recordFree({{"/", 90}}, plus(t, 59 * 60));
    auto text = platform::readFile(file("free.json"));
    // The point made 59 minutes later was not stored.
    EXPECT_EQ(*text, R"([{"date":"2026-12-10T08:00:00Z","free":100,"path":"\/"}])");
    DiskHistory::recordFree({{"/", 80}}, plus(t, 60 * 60));
    auto points = WelmoStore::load<std::vector<DiskHistory::FreePoint>>(file("free.json"));
    ASSERT_EQ(points->size(), 2u);
    EXPECT_EQ((*points)[1].free, 80);

    DiskHistory::recordFree({{"/Volumes/X", 5}, {"/Volumes/X", 6}}, plus(t, 2 * 3600));
    points = WelmoStore::load<std::vector<DiskHistory::FreePoint>>(file("free.json"));
    ASSERT_EQ(points->size(), 3u) << "a volume named twice in one call is stored once";

    // 2592000 seconds is 30 days. This call adds nothing and drops the first point, while the
    // point from an hour later is still half an hour short of 30 days.
    DiskHistory::recordFree({}, plus(t, 2592000 + 30 * 60));
    points = WelmoStore::load<std::vector<DiskHistory::FreePoint>>(file("free.json"));
    ASSERT_EQ(points->size(), 2u) << "the first point is 30 days old";
    EXPECT_EQ((*points)[0].free, 80);
}

// The history rule replaces an undecodable file; the old one is kept aside and the drop is logged.
TEST_F(HistoryFixture, DamagedFilesAreKeptAsideAndLogged) {
    struct Case {
        const char* content;
        const char* why;
    };
    // The third case fails only on its second date, which has a fractional second.
    const Case cases[] = {
        {"{}", "it is not a JSON array"},
        {"not json", "it is not a JSON array"},
        {R"([{"date":"2026-12-10T06:00:00Z","free":1,"path":"/"},{"date":"2026-12-10T06:00:00.5Z","free":2,"path":"/"}])",
         "entry 1 of 2 does not decode (bad date)"},
    };
    for (const auto& c : cases) {
        // Clears the log and any earlier damaged copy, so each case sees only its own.
        logged.clear();
        std::filesystem::remove(file("free.json.damaged"));
        write("free.json", c.content);
        // The unreadable file is replaced by one holding only this new point.
        DiskHistory::recordFree({{"/", 7}}, at("2026-12-10T08:00:00Z"));
        auto points = WelmoStore::load<std::vector<DiskHistory::FreePoint>>(file("free.json"));
        ASSERT_TRUE(points);
        EXPECT_EQ(points->size(), 1u) << c.content;
        EXPECT_EQ(platform::readFile(file("free.json.damaged")), c.content);
        ASSERT_EQ(logged.size(), 1u) << c.content;
        EXPECT_NE(logged[0].find(c.why), std::string::npos) << logged[0];
        EXPECT_NE(logged[0].find("free.json.damaged"), std::string::npos) << logged[0];
    }

    logged.clear();
    // An entry without sizes: snapshot files go through the same check.
    write("startup.json", R"([{"accessKey":"-","date":"2026-12-01T00:00:00Z"}])");
    DiskHistory::saveSnapshot(reportOf("/", "-"), at("2026-12-10T08:00:00Z"));
    EXPECT_EQ(DiskHistory::loadSnapshots("/").size(), 1u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("entry 0 of 1 does not decode (missing key sizes)"), std::string::npos)
        << logged[0];
    EXPECT_TRUE(std::filesystem::exists(file("startup.json.damaged")));

    logged.clear();
    // A day later startup.json is sound, so adding to it logs nothing.
    DiskHistory::saveSnapshot(reportOf("/", "-"), at("2026-12-11T08:00:00Z"));
    EXPECT_TRUE(logged.empty()) << "a sound file is changed without a word";
}

TEST_F(HistoryFixture, BaselineIsTheSnapshotClosestToAWeekAgo) {
    auto now = at("2026-12-20T12:00:00Z");
    struct Case {
        std::vector<std::pair<double, std::string>> ages; // seconds before now, access key
        std::optional<double> chosen;
    };
    // A snapshot at 19 hours plus one at 3 days picks 3 days, and one at 19 hours alone is too
    // recent, while 72000 seconds (20 hours) is taken. 2 and 10 days pick 10, which is 3 days from
    // a week against 5. A snapshot with another key is never chosen, and of 6 and 8 days, equally
    // far from 7, the first listed wins.
    const Case cases[] = {
        {{{19 * 3600.0, "-"}, {3 * 86400.0, "-"}}, 3 * 86400.0},
        {{{2 * 86400.0, "-"}, {10 * 86400.0, "-"}}, 10 * 86400.0},
        {{{7 * 86400.0, "fda"}}, std::nullopt},
        {{{19 * 3600.0, "-"}}, std::nullopt},
        {{{72000.0, "-"}}, 72000.0},
        {{{6 * 86400.0, "-"}, {8 * 86400.0, "-"}}, 6 * 86400.0},
    };
    for (const auto& c : cases) {
        std::vector<DiskHistory::Snapshot> list;
        for (const auto& [age, key] : c.ages) {
            list.push_back({plus(now, -age), key, {}});
        }
        // Overwrites startup.json in each case, so the cases do not mix.
        WelmoStore::saveJSON(list, file("startup.json"));
        auto b = DiskHistory::baseline("/", "-", now);
        EXPECT_EQ(b.has_value(), c.chosen.has_value());
        if (b && c.chosen) {
            EXPECT_EQ(b->date, plus(now, -*c.chosen));
        }
    }
}

// The history file is JSON, which keeps a folder name that is not UTF-8 changed; the folder is
// still found there a week later and does not count as new growth at every scan.
TEST_F(HistoryFixture, AFolderNamedInAnotherEncodingIsComparedWithItself) {
    const std::string home = "/home/o";
    const std::string odd = home + "/Films \xe9t\xe9";
    auto report = reportOf("/", "-", 8 * 1024 * MiB);
    report.root.children = {Node{"Films", odd, 6 * 1024 * MiB, 1, {}, std::nullopt, true, 0}};
    auto then = at("2026-12-13T12:00:00Z");
    DiskHistory::saveSnapshot(report, then);

    // A week later, this snapshot serves as the baseline.
    auto b = DiskHistory::baseline("/", "-", plus(then, 7 * 86400.0));
    ASSERT_TRUE(b);
    report.root.children[0].bytes += 100 * MiB;
    EXPECT_TRUE(DiskUsage::changes(report.root, b->sizes, 50 * MiB, 12, home) ==
                (std::vector<DiskUsage::Change>{{odd, "Films", 100 * MiB}}))
        << "the folder grew by 100 MiB, not by all of its 6 GiB";
}

TEST_F(HistoryFixture, FreeChangeAgainstThePointClosestToTheDays) {
    auto now = at("2026-12-20T12:00:00Z");
    EXPECT_FALSE(DiskHistory::freeChange("/", 100, now, 7)) << "no file";
    std::vector<DiskHistory::FreePoint> points{{plus(now, -30 * 60), "/", 1},
                                               {plus(now, -6 * 86400), "/", 500},
                                               {plus(now, -8 * 86400), "/", 900},
                                               {plus(now, -7 * 86400), "/Volumes/X", 5}};
    WelmoStore::saveJSON(points, file("free.json"));
    // The 30-minute point is too recent, and the 6- and 8-day points are both a day from 7; the
    // other volume's point is not considered.
    auto c = DiskHistory::freeChange("/", 100, now, 7);
    ASSERT_TRUE(c);
    // 100 bytes free now minus 500 then.
    EXPECT_EQ(c->bytes, -400) << "free space shrank";
    EXPECT_EQ(c->since, plus(now, -6 * 86400)) << "of equal distance, the earlier in the file";
    EXPECT_FALSE(DiskHistory::freeChange("/Volumes/Y", 100, now, 7));

    WelmoStore::saveJSON(std::vector<DiskHistory::FreePoint>{{plus(now, -59 * 60), "/", 1}},
                         file("free.json"));
    EXPECT_FALSE(DiskHistory::freeChange("/", 100, now, 7)) << "points of the last hour do not count";
}

// The status summary's low-disk warning reads the history unless told otherwise.
TEST_F(HistoryFixture, LowDiskWarningCarriesTheHistorysChange) {
    // Real time, since diskLow is given no date and the history point must lie a week before its
    // now.
    auto now = welmo::Clock::now();
    WelmoStore::saveJSON(std::vector<DiskHistory::FreePoint>{{plus(now, -7 * 86400), "/", 20 * 1073741824LL}},
                         file("free.json"));
    WelmoSnapshot s;
    // 10 GiB free now against 20 GiB a week earlier gives a change of -10 GiB.
    s.metrics.volumes = {{"/", "Macintosh HD", 500 * 1073741824LL, 10 * 1073741824LL}};
    auto low = Compact::diskLow(s);
    ASSERT_TRUE(low.contains("disk_low"));
    EXPECT_EQ(low["disk_low"]["free_change_gb"], -10);
    EXPECT_EQ(low["disk_low"]["free_change_since"], welmo::iso8601(plus(now, -7 * 86400)));
}
