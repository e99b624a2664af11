/*
 * Checks how a widget snapshot is built from a sample by WidgetSnapshot::make, encoded to JSON
 * with optional keys left out, written to a single file and read back. Tests that touch the file
 * install fake folders through a ScopedOverride on the folders slot, so fileURL, write and read
 * all point into a temporary folder for that test's scope. Reading is strict: any required field
 * that is missing or out of range makes read return nothing, while unknown keys and null optionals
 * are accepted.
 */
#include "core/common/Json.hpp"
#include "core/store/WidgetSnapshot.hpp"
#include "platform/Files.hpp"
#include "platform/Folders.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace welmo;
using namespace welmo::test_snapshots;

namespace {

using Disks = std::vector<WidgetSnapshot::Disk>;

// Every volume is given the same 100 GiB figure, so the cases below differ only in path, name and
// the last number.
SystemMetrics::Volume volume(std::string path, std::string name, int64_t free) {
    return {std::move(path), std::move(name), 100 * GiB, free};
}

// The display name is set equal to the BSD name, so only the primary flag tells the connections
// apart.
NetworkConnection connection(std::string bsd, bool primary) {
    NetworkConnection c;
    c.bsdName = bsd;
    c.name = bsd;
    c.primary = primary;
    return c;
}

// Folders whose data home is unknown: the shared container does not exist.
class NoDataFolders final : public platform::Folders {
  public:
    // With a home that does not exist and empty application folders, fileURL has no place to point
    // and returns nothing.
    std::string home() const override { return "/nonexistent"; }
    std::string applicationSupport() const override { return ""; }
    std::string caches() const override { return ""; }
    std::string configuration() const override { return ""; }
    std::string runtime() const override { return ""; }
};

} // namespace

// The expected figures come from the busyMachine fixture; in the disks, the startup volume comes
// first and only the other volumes carry true as their last field.
TEST(WidgetSnapshot, MadeFieldByFieldFromASample) {
    auto s = busyMachine();
    auto w = WidgetSnapshot::make(s);
    EXPECT_EQ(w.date, s.metrics.timestamp);
    EXPECT_EQ(w.level, LoadLevel::busy);
    EXPECT_EQ(w.health, 82);
    EXPECT_EQ(w.cpu, 0.45);
    EXPECT_EQ(w.memoryUsed, s.metrics.memory.usedBytes);
    EXPECT_EQ(w.memoryTotal, 16 * uint64_t(GiB));
    EXPECT_EQ(w.pressure, "warning");
    EXPECT_EQ(w.swapBytes, uint64_t(GiB));
    EXPECT_EQ(w.cpuCelsius, 61.7);
    EXPECT_EQ(w.jobs, 4);
    // The busy machine lists "/Volumes/Data" before "/".
    EXPECT_EQ(w.disks, (Disks{{"Macintosh HD", 48533130035, 1000 * GiB, false},
                              {"Data", 100 * GiB, 500 * GiB, true}}));
}

// Three cases: "/" is moved to the front while the others keep their order; with no "/" the first
// listed volume takes the startup place and false; no volumes give no disks.
TEST(WidgetSnapshot, StartupVolumeFirst) {
    struct Case {
        std::vector<SystemMetrics::Volume> volumes;
        Disks disks;
    } cases[] = {
        {{volume("/Volumes/Backup", "Backup", 1), volume("/", "HD", 2), volume("/Volumes/Work", "Work", 3)},
         {{"HD", 2, 100 * GiB, false}, {"Backup", 1, 100 * GiB, true}, {"Work", 3, 100 * GiB, true}}},
        {{volume("/Volumes/A", "A", 1), volume("/Volumes/B", "B", 2)},
         {{"A", 1, 100 * GiB, false}, {"B", 2, 100 * GiB, true}}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        auto s = busyMachine();
        s.metrics.volumes = c.volumes;
        EXPECT_EQ(WidgetSnapshot::make(s).disks, c.disks);
    }
}

// Only the first four apps are kept, in the order given, and only the aiAgent category marks an
// app as AI; aiTask and aiInfra do not.
TEST(WidgetSnapshot, FirstFourAppsAndOnlyAgentsAreAI) {
    auto s = busyMachine();
    s.apps = {app("Claude", 50, 1, ProcessCategory::aiAgent),
              app("node", 40, 1, ProcessCategory::aiTask),
              app("ollama", 30, 1, ProcessCategory::aiInfra),
              app("Safari", 20, 1),
              app("Mail", 10, 1),
              app("Notes", 5, 1)};
    auto w = WidgetSnapshot::make(s);
    ASSERT_EQ(w.apps.size(), 4u);
    EXPECT_EQ(w.apps[0].name, "Claude");
    EXPECT_EQ(w.apps[3].name, "Safari");
    std::vector<bool> ai;
    for (const auto& a : w.apps) {
        ai.push_back(a.ai);
    }
    EXPECT_EQ(ai, (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(w.apps[0].bundlePath, "/Applications/Claude.app");

    // With no apps the snapshot still encodes "apps", as an empty array rather than leaving the
    // key out.
    s.apps.clear();
    auto none = WidgetSnapshot::make(s);
    EXPECT_TRUE(none.apps.empty());
    auto json = json::parse(*json::encode(none));
    EXPECT_TRUE((*json)["apps"].is_array());
}

TEST(WidgetSnapshot, OptionalKeysAreLeftOut) {
    auto s = busyMachine();
    s.sensors->connections =
        std::vector<NetworkConnection>{connection("en1", false), connection("en0", true)};
    auto full = *json::parse(*json::encode(WidgetSnapshot::make(s)));
    EXPECT_EQ(full["network"]["bsdName"], "en0");
    EXPECT_TRUE(full.contains("health"));
    EXPECT_TRUE(full.contains("cpuCelsius"));

    s.sensors->connections =
        std::vector<NetworkConnection>{connection("en1", false), connection("en2", false)};
    EXPECT_EQ((*json::parse(*json::encode(WidgetSnapshot::make(s))))["network"]["bsdName"], "en1");

    s.sensors->connections = std::vector<NetworkConnection>{};
    EXPECT_FALSE(json::parse(*json::encode(WidgetSnapshot::make(s)))->contains("network"));

    // Dropping sensors and health removes network, cpuCelsius and health, leaving exactly these
    // ten keys, compared in name order.
    s.sensors.reset();
    s.health.reset();
    auto bare = *json::parse(*json::encode(WidgetSnapshot::make(s)));
    for (const char* key : {"network", "cpuCelsius", "health"}) {
        EXPECT_FALSE(bare.contains(key)) << key;
    }
    std::vector<std::string> keys;
    for (auto it = bare.begin(); it != bare.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"apps", "cpu", "date", "disks", "jobs", "level", "memoryTotal",
                                              "memoryUsed", "pressure", "swapBytes"}));
}

TEST(WidgetSnapshot, WrittenAndReadBack) {
    platform::fake::TempDir tmp;
    // The fake folders are rooted in tmp, so before any write the file is absent and read returns
    // nothing.
    platform::ScopedOverride foldersInstalled(platform::foldersSlot(),
                                              std::make_shared<platform::fake::FakeFolders>(tmp.path()));
    EXPECT_FALSE(WidgetSnapshot::read());
    auto s = busyMachine();
    s.sensors->connections = std::vector<NetworkConnection>{connection("en0", true)};
    s.apps = {app("Claude", 50, 1, ProcessCategory::aiAgent)};
    auto w = WidgetSnapshot::make(s);
    w.write();
    auto file = *WidgetSnapshot::fileURL();
    EXPECT_EQ(file, tmp.path() + "/home/.local/share/TovikWelmo-widget/widget.json");
    auto text = platform::readFile(file);
    ASSERT_TRUE(text);
    // The file is written as one line, with the date in whole seconds and a Z suffix, and its
    // permission bits, masked with 0777, must be exactly 0600.
    EXPECT_EQ(text->find('\n'), std::string::npos);
    EXPECT_NE(text->find("\"date\":\"2026-12-12T13:05:00Z\""), std::string::npos);
    EXPECT_EQ(WidgetSnapshot::read(), w);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WidgetSnapshot, FilesThatDoNotDecodeReadAsNothing) {
    platform::fake::TempDir tmp;
    platform::ScopedOverride foldersInstalled(platform::foldersSlot(),
                                              std::make_shared<platform::fake::FakeFolders>(tmp.path()));
    // Each case damages a copy of a good encoding: an unknown key and a null optional still read,
    // while a missing required key, an unknown level, a fractional count, negative memory and a
    // date with fractional seconds do not.
    auto w = WidgetSnapshot::make(busyMachine());
    auto good = *json::parse(*json::encode(w));
    struct Case {
        const char* what;
        std::function<void(json::Value&)> damage;
        bool reads;
    } cases[] = {
        {"as written", [](json::Value&) {}, true},
        {"unknown key", [](json::Value& j) { j["extra"] = 1; }, true},
        {"null optional", [](json::Value& j) { j["health"] = nullptr; }, true},
        {"no jobs", [](json::Value& j) { j.erase("jobs"); }, false},
        {"no disks", [](json::Value& j) { j.erase("disks"); }, false},
        {"bad level", [](json::Value& j) { j["level"] = "calm"; }, false},
        {"fractional jobs", [](json::Value& j) { j["jobs"] = 1.5; }, false},
        {"negative memory", [](json::Value& j) { j["memoryUsed"] = -1; }, false},
        {"date with fraction", [](json::Value& j) { j["date"] = "2026-12-12T13:05:00.5Z"; }, false},
    };
    for (const auto& c : cases) {
        auto j = good;
        c.damage(j);
        // Each case overwrites the same file, so read sees only that case's JSON.
        platform::writeFileAtomically(*WidgetSnapshot::fileURL(), j.dump());
        EXPECT_EQ(WidgetSnapshot::read().has_value(), c.reads) << c.what;
    }
    // Text that is not JSON at all also reads as nothing.
    platform::writeFileAtomically(*WidgetSnapshot::fileURL(), "{not json");
    EXPECT_FALSE(WidgetSnapshot::read());
}

TEST(WidgetSnapshot, NoContainerNoFile) {
    // Without a data home there is no file path; write is still called and read afterwards finds
    // nothing.
    platform::ScopedOverride foldersInstalled(platform::foldersSlot(), std::make_shared<NoDataFolders>());
    EXPECT_FALSE(WidgetSnapshot::fileURL());
    WidgetSnapshot::make(busyMachine()).write();
    EXPECT_FALSE(WidgetSnapshot::read());
}
