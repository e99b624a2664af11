/*
 * Tests how installed programs are listed, both bundles in the program folders and the owner's
 * desktop programs. Each test builds a fake home with the fixture, lists it through installedApps,
 * then checks names, identifiers, versions, running state, sort order and sizes. Running state
 * comes from a fake process table whose pids start at 100, except in the fork test, which reads
 * the real one. Lookup through findApp accepts a path, an identifier or a name, and gives nothing
 * when the name is ambiguous.
 */
#include "UninstallFixture.hpp"
#include "core/disk/DiskReport.hpp"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace welmo;
using test::makeBundle;
using test::UninstallHome;
namespace fs = std::filesystem;

namespace {

// Keeps the listing's order, so comparisons check the order as well as the members.
std::vector<std::string> paths(const std::vector<Uninstall::App>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) {
        out.push_back(a.path);
    }
    return out;
}

} // namespace

// The expected list leaves out the hidden top-level bundle, the one two folders down, the helper
// nested inside Notes, the system identifier, the program's own bundle, both links and the plain
// file. The hidden bundle inside Tools and the one in the home's Applications folder are kept.
TEST(InstalledPrograms, ListsBundlesAndOneSubFolderInNameOrder) {
    UninstallHome h;
    const std::string& a = h.apps;
    makeBundle(a + "/zebra.app", "com.maker.zebra");
    makeBundle(a + "/Notes.app", "com.maker.notes", "2.1");
    makeBundle(a + "/.Hidden.app", "com.maker.hidden");
    makeBundle(a + "/Tools/Inner.app", "com.maker.inner");
    makeBundle(a + "/Tools/.Secret.app", "com.maker.secret");
    makeBundle(a + "/Tools/Deeper/Deep.app", "com.maker.deep");
    makeBundle(a + "/Notes.app/Contents/Helper.app", "com.maker.helper");
    makeBundle(a + "/Browser.app", "com.apple.Safari");
    makeBundle(a + "/Tools/Welmo.app", "com.ravek.TovikWelmo");
    makeBundle(h.tmp / "elsewhere/Linked.app", "com.maker.linked");
    fs::create_symlink(h.tmp / "elsewhere/Linked.app", a + "/Linked.app");
    fs::create_symlink(h.tmp / "elsewhere", a + "/LinkedFolder");
    makeBundle(h.home + "/Applications/Mine.app", "com.maker.mine");
    test::writeText(a + "/Plain.app", "a file, not a bundle");

    // The false first argument skips measuring, which is why Notes has no size below.
    auto apps = Uninstall::installedApps(false, h.home, h.folders(), 20);
    EXPECT_EQ(paths(apps), (std::vector<std::string>{a + "/Tools/.Secret.app", a + "/Tools/Inner.app",
                                                     h.home + "/Applications/Mine.app", a + "/Notes.app",
                                                     a + "/zebra.app"}));
    auto notes = std::find_if(apps.begin(), apps.end(), [](const auto& x) { return x.name == "Notes"; });
    ASSERT_NE(notes, apps.end());
    EXPECT_EQ(notes->bundleID, "com.maker.notes");
    EXPECT_EQ(notes->version, "2.1");
    EXPECT_FALSE(notes->bytes);
    EXPECT_FALSE(notes->lastUsed);
    EXPECT_FALSE(notes->running);
}

TEST(InstalledPrograms, ListsTheOwnersDesktopProgramsBesideTheBundles) {
    test::DesktopPrograms d;
    makeBundle(d.h.apps + "/Maker.app", "com.maker.app");
    auto apps = Uninstall::installedApps(false, d.h.home, d.h.folders(), 20);
    // Not the system program, not the one behind a link out of the home, never ~/.local/bin whole.
    EXPECT_EQ(paths(apps), (std::vector<std::string>{d.h.apps + "/Maker.app", d.folder, d.appImage,
                                                     d.localBin + "/tidy"}));

    // Looked up by its name, the AppImage's identifier is its desktop entry's file name.
    auto shaper = Uninstall::findApp("Shaper", apps);
    ASSERT_TRUE(shaper);
    EXPECT_EQ(shaper->path, d.appImage);
    EXPECT_EQ(shaper->bundleID, "org.shaper.Shaper.desktop");
    EXPECT_EQ(shaper->icon, "shaper-icon");
    EXPECT_FALSE(shaper->version);
    EXPECT_FALSE(shaper->running);
    auto notely = Uninstall::findApp(d.folder, apps);
    ASSERT_TRUE(notely);
    EXPECT_EQ(notely->name, "Notely");
    EXPECT_EQ(notely->bundleID, "notely.desktop");
    EXPECT_EQ(notely->icon, "/icons/notely.png");

    // Running from inside its install folder, as for a bundle.
    d.h.running({{d.folder + "/bin/notely", ::getuid()}});
    // A fresh listing recomputes running state from the process table that was just set.
    apps = Uninstall::installedApps(false, d.h.home, d.h.folders(), 20);
    EXPECT_TRUE(Uninstall::findApp("Notely", apps)->running);
    EXPECT_FALSE(Uninstall::findApp("Shaper", apps)->running);

    // Its own entry file is a leftover, found by the identifier and ticked (not by name).
    auto leftovers = Uninstall::findLeftovers(*shaper, apps, false, d.h.home, 20);
    EXPECT_EQ(leftovers,
              (std::vector<Uninstall::Leftover>{{d.appImageEntry, "applications", std::nullopt, false}}));
}

TEST(InstalledPrograms, ADesktopProgramMustBeTheOwnersOwnBelowTheHome) {
    test::DesktopPrograms d;
    struct Case {
        std::string path;
        bool listed;
    };
    const Case cases[] = {
        {d.appImage, true},
        {d.folder, true},
        {d.localBin + "/tidy", true},
        {d.localBin, false},                      // a shared folder
        {d.h.home, false},                        // the home itself
        {"/usr/bin/ls", false},                   // a system package's program
        {d.h.home + "/.local/opt/viewer", false}, // a link out of the home
        {d.outside, false},                       // outside the home
        {d.folder + "/bin/../bin/notely", false}, // not its own spelling
        {d.h.home + "/Applications/Gone.AppImage", false},
    };
    for (const auto& c : cases) {
        // A path is accepted only when it is the owner's own program below the home, spelled
        // exactly as it stands.
        EXPECT_EQ(Uninstall::desktopAppInfo(c.path, d.h.home, {}).has_value(), c.listed) << c.path;
    }
}

TEST(InstalledPrograms, WithoutAHomeFolderListsOnlyTheMainFolder) {
    UninstallHome h;
    makeBundle(h.apps + "/One.app", "com.maker.one");
    auto apps = Uninstall::installedApps(false, h.home, h.folders(), 20);
    EXPECT_EQ(paths(apps), std::vector<std::string>{h.apps + "/One.app"});
    // A folder list naming only a missing folder gives an empty listing rather than an error.
    EXPECT_TRUE(Uninstall::installedApps(false, h.home, {h.tmp / "missing"}, 20).empty());
}

TEST(InstalledPrograms, ReadsOnlyTheKeysItNames) {
    UninstallHome h;
    makeBundle(h.apps + "/Odd.app.Beta.app", std::nullopt);
    test::writeText(h.apps + "/Broken.app/Contents/Info.plist", "not a property list");
    // A bundle version alone is no short version.
    test::writeText(
        h.apps + "/Build.app/Contents/Info.plist",
        R"(<plist version="1.0"><dict><key>CFBundleVersion</key><string>7</string></dict></plist>)");
    auto apps = Uninstall::installedApps(false, h.home, h.folders(), 20);
    // All three bundles are listed although none has a readable identifier or short version.
    ASSERT_EQ(apps.size(), 3u);
    for (const auto& app : apps) {
        EXPECT_FALSE(app.bundleID) << app.path;
        EXPECT_FALSE(app.version) << app.path;
    }
    // From "Odd.app.Beta.app" the listed name is "Odd.Beta". It sorts after Broken and Build.
    EXPECT_EQ(apps[2].name, "Odd.Beta");
}

TEST(InstalledPrograms, RunningMeansAProcessOfThisUserInsideTheBundle) {
    UninstallHome h;
    makeBundle(h.apps + "/Mine.app", "com.maker.mine");
    makeBundle(h.apps + "/Theirs.app", "com.maker.theirs");
    makeBundle(h.apps + "/Outer.app", "com.maker.outer");
    const uint32_t me = ::getuid();
    // The fake table gives pids 100 to 103 in this order. Theirs is the only one run by another
    // user id, and Outer counts as running through a helper nested inside it.
    h.running({{h.apps + "/Mine.app/Contents/MacOS/run", me},
               {h.apps + "/Theirs.app/Contents/MacOS/run", me + 1},
               {h.apps + "/Outer.app/Contents/Helpers/In.app/Contents/MacOS/in", me},
               {h.apps + "/Mine.app/Contents/MacOS/second", me}});
    auto apps = Uninstall::installedApps(false, h.home, h.folders(), 20);
    for (const auto& app : apps) {
        EXPECT_EQ(app.running, app.name != "Theirs") << app.name;
    }
    // The pids come back in table order, only this user's and only those inside the given bundle.
    EXPECT_EQ(Uninstall::runningPids(h.apps + "/Mine.app"), (std::vector<int32_t>{100, 103}));
    EXPECT_TRUE(Uninstall::runningPids(h.apps + "/Theirs.app").empty());
    EXPECT_EQ(Uninstall::runningPids(h.apps + "/Outer.app"), std::vector<int32_t>{102});
}

TEST(InstalledPrograms, AReadOfTheTableCutShortStillFindsWhatRuns) {
    test::DesktopPrograms d;
    std::string mine = makeBundle(d.h.apps + "/Mine.app", "com.maker.mine");
    std::string idle = makeBundle(d.h.apps + "/Idle.app", "com.maker.idle");
    // Pids 100, 101 and 102.
    d.h.runningUnread({mine + "/Contents/MacOS/run", d.folder + "/bin/notely", "/usr/bin/other"});
    auto apps = Uninstall::installedApps(false, d.h.home, d.h.folders(), 20);
    struct Case {
        std::string path;
        std::vector<int32_t> pids;
    };
    const Case cases[] = {
        {mine, {100}},
        {d.folder, {101}},
        {idle, {}},
        {d.appImage, {}},
    };
    // The listing flag, runs and runningPids must agree for each path, even though the table read
    // was cut short.
    for (const auto& c : cases) {
        auto app = Uninstall::findApp(c.path, apps);
        ASSERT_TRUE(app) << c.path;
        EXPECT_EQ(app->running, !c.pids.empty()) << c.path;
        EXPECT_EQ(Uninstall::runs(c.path), !c.pids.empty()) << c.path;
        EXPECT_EQ(Uninstall::runningPids(c.path), c.pids) << c.path;
    }
}

// A copy read while it was still being started (between its fork and its exec, which a busy machine
// draws out) runs the program that started it: once it runs its own, it is found running.
TEST(InstalledPrograms, ACopyReadBeforeItsExecIsFoundOnceItRuns) {
    UninstallHome h;
    // Clears the fake table, so the real process table is read and the child started below can be
    // found.
    Uninstall::setProcessTableSource(nullptr);
    std::string bundle = makeBundle(h.apps + "/Sketcher.app", "com.maker.sketcher");
    std::string executable = bundle + "/Contents/MacOS/Sketcher";
    fs::copy_file("/bin/sleep", executable);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t pid = ::fork();
    // The child waits on the pipe before its exec. Until then it still runs the test binary, and
    // it exits with 127 if the pipe closes unwritten.
    if (pid == 0) {
        char c;
        ::close(go[1]);
        if (::read(go[0], &c, 1) == 1) {
            ::execl(executable.c_str(), "Sketcher", "600", static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    ::close(go[0]);
    // The child has been forked but has not yet exec'd, so nothing inside the bundle runs yet.
    EXPECT_TRUE(Uninstall::runningPids(bundle).empty());
    EXPECT_EQ(::write(go[1], "x", 1), 1);
    ::close(go[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<int32_t> pids;
    // Polls every 20 ms for up to 30 s, because the exec may land some time after the write.
    while ((pids = Uninstall::runningPids(bundle)).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(pids, std::vector<int32_t>{pid});
    auto apps = Uninstall::installedApps(false, h.home, h.folders(), 20);
    auto listed = Uninstall::findApp(bundle, apps);
    EXPECT_TRUE(listed && listed->running);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(InstalledPrograms, SortsBySizeThenPlainNameOrderAndKeepsTies) {
    auto app = [](std::string name, std::optional<int64_t> bytes, std::string path) {
        Uninstall::App a;
        a.name = std::move(name);
        a.bytes = bytes;
        a.path = std::move(path);
        return a;
    };
    // Sizes are nullopt, 0 and 10. The last name is a two-byte UTF-8 sequence beginning 0xC3.
    std::vector<Uninstall::App> apps{app("beta", std::nullopt, "1"),
                                     app("Zulu", std::nullopt, "2"),
                                     app("Alpha", 0, "3"),
                                     app("Big", 10, "4"),
                                     app("Alpha", std::nullopt, "5"),
                                     app("\xC3\x89t\xC3\xA9", std::nullopt, "6")};
    Uninstall::sortApps(apps);
    // Sized programs come first, largest first, so 10 comes before 0. The unsized ones follow in
    // byte order of the name, which puts "Zulu" before "beta" and the 0xC3 byte last.
    EXPECT_EQ(paths(apps), (std::vector<std::string>{"4", "3", "5", "2", "1", "6"}));

    std::vector<Uninstall::Leftover> leftovers{
        {"/b", "Caches", {}, false}, {"/B", "Logs", {}, false}, {"/a", "Caches", {}, false}};
    // The order is by path bytes alone, not by folder: "/B" in Logs comes before "/a" in Caches.
    Uninstall::sortLeftovers(leftovers);
    EXPECT_EQ(leftovers[0].path, "/B");
    EXPECT_EQ(leftovers[1].path, "/a");
}

TEST(InstalledPrograms, SizesComeFromDuAndAFailedMeasureClearsAnOldOne) {
    UninstallHome h;
    makeBundle(h.apps + "/Sized.app", "com.maker.sized");
    // This fake du prints 12 for the path passed as its second argument. The listing turns that
    // into 12 * 1024 bytes.
    test::writeText(h.tmp / "du-ok", "#!/bin/sh\nprintf '12\\t%s\\n' \"$2\"\n");
    test::writeText(h.tmp / "du-slow", "#!/bin/sh\nexec sleep 5\n");
    fs::permissions(h.tmp / "du-ok", fs::perms::owner_all);
    fs::permissions(h.tmp / "du-slow", fs::perms::owner_all);
    DiskReport::setDuProgram(h.tmp / "du-ok");
    auto apps = Uninstall::installedApps(true, h.home, h.folders(), 20);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].bytes, 12 * 1024);
    DiskReport::setDuProgram(h.tmp / "du-slow");
    // The slow du sleeps 5 s, past the 0.2 limit, so the failed measure clears the size found
    // earlier.
    Uninstall::measureSizes(apps, 0.2);
    EXPECT_FALSE(apps[0].bytes);
    // Puts the system du back, so later tests measure for real.
    DiskReport::setDuProgram("/usr/bin/du");
}

TEST(FindApp, FindsByPathIdentifierOrNameAndNothingWhenAmbiguous) {
    UninstallHome h;
    makeBundle(h.apps + "/Notes.app", "com.maker.Notes");
    makeBundle(h.apps + "/Twin.app", "com.maker.twin1");
    makeBundle(h.home + "/Applications/Twin.app", "com.maker.twin2");
    makeBundle(h.apps + "/My Editor.app", "com.maker.editor");
    auto apps = Uninstall::installedApps(false, h.home, h.folders(), 20);
    struct Case {
        std::string typed;
        std::optional<std::string> path;
    } cases[] = {
        {"Notes", h.apps + "/Notes.app"},
        {" \tNotes\xC2\xA0 ", h.apps + "/Notes.app"},
        {"notes", h.apps + "/Notes.app"},
        {"Notes.app", h.apps + "/Notes.app"},
        {"NOTES.APP", h.apps + "/Notes.app"},
        {h.apps + "/Notes.app", h.apps + "/Notes.app"},
        {"COM.maker.notes", h.apps + "/Notes.app"},
        {"my editor", h.apps + "/My Editor.app"},
        {"Twin", std::nullopt},
        {h.apps + "/Twin.app", h.apps + "/Twin.app"},
        {h.home + "/Applications/Twin.app", h.home + "/Applications/Twin.app"},
        {"com.maker.twin2", h.home + "/Applications/Twin.app"},
        {"Note", std::nullopt},
        {"Notes\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = Uninstall::findApp(c.typed, apps);
        EXPECT_EQ(found ? std::optional(found->path) : std::nullopt, c.path) << "[" << c.typed << "]";
    }
}
