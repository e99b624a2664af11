/*
 * Checks that processes from an installed desktop entry's folder or program are grouped as that
 * application, classified by owner and entry, and offered for quitting. The fixture installs fake
 * desktop entries and builds readings into a Classifier table. The first test passes that table
 * through Classifier::owningBundle, Classifier::verdict and Sampler::appGroups. The samples it
 * builds carry the expected categories. Advisor::assess is then checked on a heavy group.
 */
#include "core/monitor/Advisor.hpp"
#include "core/monitor/Classifier.hpp"
#include "core/monitor/Sampler.hpp"
#include "platform/DesktopEntries.hpp"
#include "platform/fake/FakeDesktopEntries.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace welmo;

namespace {

// A browser in its install folder (started through a link in /usr/bin), an editor alone in
// /usr/bin, and an AI editor known by its entry's name.
struct DesktopPrograms : ::testing::Test {
    // In each entry, the first three values are the path a group is keyed by, its desktop id and
    // its display name, as the expected bundlePath, bundleID and name show; then come the programs
    // that belong to it.
    std::shared_ptr<platform::fake::FakeDesktopEntries> entries = [] {
        auto e = std::make_shared<platform::fake::FakeDesktopEntries>();
        e->add({"/opt/browser",
                "org.example.Browser.desktop",
                "Browser",
                "browser",
                {"/usr/bin/browser", "/opt/browser/browser"},
                ""});
        e->add({"/usr/bin/gedit", "org.gnome.gedit.desktop", "Text Editor", "gedit", {"/usr/bin/gedit"}, ""});
        e->add({"/usr/share/cursor", "cursor.desktop", "Cursor", "cursor", {"/usr/share/cursor/cursor"}, ""});
        return e;
    }();
    // Held as a member so the fake entries stay installed for the whole test.
    platform::ScopedOverride<const platform::DesktopEntries> installed{platform::desktopEntriesSlot(),
                                                                       entries};
    // Readings with this uid are the owner's; the other cases get a different uid.
    uint32_t me = uint32_t(::getuid());

    ProcessReading reading(int32_t pid, std::string path, uint32_t uid) const {
        ProcessReading r;
        r.pid = pid;
        r.ppid = 1;
        r.uid = uid;
        // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path becomes the
        // name.
        r.name = path.substr(path.rfind('/') + 1);
        r.path = std::move(path);
        r.responsiblePid = pid;
        return r;
    }
};

TEST_F(DesktopPrograms, GroupAsTheirApplicationsAndCountAsTheOwners) {
    // The browser's sandbox helper and its /usr/bin link both group with /opt/browser. make has no
    // entry and is system. The Cursor entry makes an AI agent. A .app path groups by its folder
    // without any entry. Another user's browser is system. /opt/browserx only shares a prefix with
    // /opt/browser, so it has no application.
    struct Case {
        int32_t pid;
        std::string path;
        bool own;
        std::optional<std::string> app;
        ProcessCategory category;
    } cases[] = {
        {100, "/opt/browser/browser", true, "/opt/browser", ProcessCategory::userApp},
        {101, "/opt/browser/libexec/sandbox", true, "/opt/browser", ProcessCategory::userApp},
        {102, "/usr/bin/browser", true, "/opt/browser", ProcessCategory::userApp},
        {200, "/usr/bin/gedit", true, "/usr/bin/gedit", ProcessCategory::userApp},
        {300, "/usr/bin/make", true, std::nullopt, ProcessCategory::system},
        {400, "/usr/share/cursor/cursor", true, "/usr/share/cursor", ProcessCategory::aiAgent},
        {500, "/Applications/Notes.app/Contents/MacOS/Notes", true, "/Applications/Notes.app",
         ProcessCategory::userApp},
        {600, "/opt/browser/browser", false, "/opt/browser", ProcessCategory::system},
        {700, "/opt/browserx/browser", true, std::nullopt, ProcessCategory::userApp},
    };
    Classifier::Readings table;
    for (const auto& c : cases) {
        // Cases not marked own get a uid other than the owner's.
        table[c.pid] = reading(c.pid, c.path, c.own ? me : me + 1);
    }
    Classifier classifier(WelmoConfig::defaults(), table, int32_t(::getpid()));
    std::vector<ProcessSample> samples;
    for (const auto& c : cases) {
        const auto& r = table[c.pid];
        EXPECT_EQ(Classifier::owningBundle(r, table), c.app) << c.path;
        // The verdict takes no second input here; the expected category is then reused for the
        // sample.
        EXPECT_EQ(classifier.verdict(r, std::nullopt).category, c.category) << c.path;
        ProcessSample s;
        s.pid = r.pid;
        s.path = r.path;
        s.category = c.category;
        s.cpuPercent = 10;
        s.memoryBytes = 1000;
        if (c.app) {
            // Only processes with an expected bundle carry an application name.
            s.appName = ProcessTable::applicationName(*c.app);
        }
        samples.push_back(s);
    }
    auto groups = Sampler::appGroups(samples, table);
    // Browser, gedit, Cursor and Notes; the browser group counts three processes, so the other
    // user's browser process is not in it.
    ASSERT_EQ(groups.size(), 4u);
    // Every sample uses 10% CPU, so the browser's three processes add up to 30% and it sorts
    // first.
    const AppGroup& browser = groups[0]; // three processes: the heaviest
    EXPECT_EQ(browser.name, "Browser");
    EXPECT_EQ(browser.bundlePath, "/opt/browser");
    EXPECT_EQ(browser.bundleID, "org.example.Browser.desktop");
    EXPECT_EQ(browser.processCount, 3);
    EXPECT_EQ(browser.mainPid, 100) << "the program the entry starts, not its helper";
    EXPECT_EQ(browser.category, ProcessCategory::userApp);
    // Finds a group by its bundle path.
    auto named = [&](const std::string& path) {
        return *std::find_if(groups.begin(), groups.end(),
                             [&](const AppGroup& g) { return g.bundlePath == path; });
    };
    EXPECT_EQ(named("/usr/bin/gedit").name, "Text Editor");
    EXPECT_EQ(named("/usr/bin/gedit").mainPid, 200);
    EXPECT_EQ(named("/usr/share/cursor").category, ProcessCategory::aiAgent);
    // Notes has no desktop entry; its name comes from the .app folder through applicationName.
    EXPECT_EQ(named("/Applications/Notes.app").name, "Notes");
}

TEST_F(DesktopPrograms, AHeavyDesktopProgramIsAQuitCandidate) {
    AppGroup browser;
    browser.name = "Browser";
    browser.bundlePath = "/opt/browser";
    browser.bundleID = "org.example.Browser.desktop";
    browser.mainPid = 100;
    browser.cpuPercent = 80;
    browser.category = ProcessCategory::userApp;
    SystemMetrics metrics;
    metrics.cpu.logicalCores = 8;
    // 80% CPU on eight cores, with the default never-suggest list, gives one candidate.
    auto a = Advisor::assess(metrics, {browser}, {}, {}, WelmoConfig::defaults().neverSuggest);
    ASSERT_EQ(a.quitCandidates.size(), 1u);
    EXPECT_EQ(a.quitCandidates[0].name, "Browser");
    // Passing the entry's desktop id as the never-suggest list removes the candidate.
    auto never = Advisor::assess(metrics, {browser}, {}, {}, {"org.example.Browser.desktop"});
    EXPECT_TRUE(never.quitCandidates.empty()) << "the owner's never-suggest list names it by its id";
}

} // namespace
