/*
 * Checks how Sampler groups process samples into application bundles, and how it reads a bundle's
 * identifier from the fixture bundles. The processes helper turns rows into samples plus a reading
 * table keyed by pid. appGroups is given both, so a sample counts only when its pid has a reading.
 * The identifier tests cover where the Info.plist is looked for, which file forms yield nothing,
 * and that an answer for a path stays fixed once given, even when it is absent.
 */
#include "core/monitor/Sampler.hpp"
#include "platform/fake/TempDir.hpp"

#include <gtest/gtest.h>

using namespace welmo;

using platform::fake::TempDir;

namespace {

// Fixture bundles such as Notes.app sit under the directory named by the WELMO_FIXTURES build
// macro.
const std::string kBundles = std::string(WELMO_FIXTURES) + "/sampler/bundles";

struct Row {
    int32_t pid;
    std::string path;
    ProcessCategory category;
    double cpu;
    uint64_t memory;
    std::optional<std::string> appName;
};

// Samples and a table of the same processes.
std::pair<std::vector<ProcessSample>, Classifier::Readings> processes(const std::vector<Row>& rows) {
    std::vector<ProcessSample> samples;
    Classifier::Readings table;
    for (const auto& r : rows) {
        ProcessReading reading;
        reading.pid = r.pid;
        reading.path = r.path;
        // Each reading is its own responsible process, so no reading points at another process.
        reading.responsiblePid = r.pid;
        // A repeated pid would overwrite the reading but still add a second sample.
        table[r.pid] = reading;
        ProcessSample s;
        s.pid = r.pid;
        s.path = r.path;
        s.category = r.category;
        s.cpuPercent = r.cpu;
        s.memoryBytes = r.memory;
        // Without an app name the sample keeps its default, and a group then takes its bundle path
        // as its name.
        if (r.appName) {
            s.appName = *r.appName;
        }
        samples.push_back(s);
    }
    return {samples, table};
}

} // namespace

TEST(SamplerAppGroups, GroupsByBundleWithMainPidAndCategory) {
    const std::string notes = kBundles + "/Notes.app";
    // Three Notes processes share one bundle, Tool is a bundle run from Resources, and make has no
    // bundle. The system Mail and the aiTask Task form no group, as the size check shows.
    auto [samples, table] = processes({
        {310, notes + "/Contents/MacOS/Notes", ProcessCategory::userApp, 10.04, 100, "Notes"},
        {305, notes + "/Contents/Frameworks/Helper.app/Contents/MacOS/Helper", ProcessCategory::userApp, 0.02,
         50, "Notes"},
        {320, notes + "/Contents/MacOS/Notes", ProcessCategory::aiAgent, 0.0, 25, "Notes"},
        {400, "/Applications/Tool.app/Contents/Resources/tool", ProcessCategory::userApp, 30, 1,
         std::nullopt},
        {500, "/usr/bin/make", ProcessCategory::userApp, 99, 1, std::nullopt}, // no bundle
        {600, "/Applications/Mail.app/Contents/MacOS/Mail", ProcessCategory::system, 99, 1, "Mail"},
        {700, "/Applications/Task.app/Contents/MacOS/Task", ProcessCategory::aiTask, 99, 1, "Task"},
    });
    // The copy under pid 999 has no reading, so it is left out: Notes still counts three
    // processes.
    samples.push_back(samples[0]);
    samples.back().pid = 999; // no reading in the table
    auto groups = Sampler::appGroups(samples, table);
    ASSERT_EQ(groups.size(), 2u);
    // 30 % counts as 1.5 GB, far above Notes' 10.1 %.
    EXPECT_EQ(groups[0].bundlePath, "/Applications/Tool.app");
    EXPECT_EQ(groups[0].name, "/Applications/Tool.app"); // no app name: the bundle path
    EXPECT_EQ(groups[0].mainPid, 0);                     // nothing runs from Contents/MacOS
    const AppGroup& g = groups[1];
    EXPECT_EQ(g.name, "Notes");
    EXPECT_EQ(g.bundleID, "com.example.Notes");
    EXPECT_EQ(g.processCount, 3);
    // 10.04 + 0.02 + 0.0 is 10.06, which comes back as 10.1.
    EXPECT_EQ(g.cpuPercent, 10.1);
    // 100 + 50 + 25 bytes.
    EXPECT_EQ(g.memoryBytes, 175u);
    EXPECT_EQ(g.mainPid, 310); // the helper's smaller pid runs from elsewhere
    // Two members are user applications, yet the agent member's category becomes the group's.
    EXPECT_EQ(g.category, ProcessCategory::aiAgent);
    // With an empty table no sample has a reading, so nothing is grouped.
    EXPECT_TRUE(Sampler::appGroups(samples, {}).empty());
}

TEST(SamplerBundleIdentifier, ReadsContentsThenTheBundleRoot) {
    struct Case {
        const char* bundle;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"Notes.app", "com.example.Notes"},
        {"Flat.app", "com.example.Flat"},
        {"Broken.app", "com.example.BrokenFallback"}, // a binary list reads as unreadable here
        {"Listed.app", "com.example.ListedFallback"}, // an array at the top is no dictionary
        {"Numbered.app", std::nullopt},               // not text
        {"KeyOnly.app", std::nullopt},                // a bare <key> as the whole list
        {"Empty.app", std::nullopt},
        {"Missing.app", std::nullopt},
    };
    for (const auto& c : cases) {
        // The bundle name goes into the failure message to show which case failed.
        EXPECT_EQ(Sampler::bundleIdentifier(kBundles + "/" + c.bundle), c.id) << c.bundle;
    }
}

TEST(SamplerBundleIdentifier, AnAbsentAnswerIsKeptToo) {
    TempDir tmp;
    const std::string bundle = tmp / "Late.app";
    // Nothing exists at this path yet.
    EXPECT_EQ(Sampler::bundleIdentifier(bundle), std::nullopt);
    platform::writeFileAtomically(
        bundle + "/Contents/Info.plist",
        "<plist><dict><key>CFBundleIdentifier</key><string>late</string></dict></plist>");
    // The plist now exists, yet the earlier absent answer for this path comes back again.
    EXPECT_EQ(Sampler::bundleIdentifier(bundle), std::nullopt);
}
