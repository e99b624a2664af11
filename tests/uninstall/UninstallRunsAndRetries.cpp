/*
 * These tests cover Uninstall::run and Uninstall::retry. RecordingRemover stands for the removal
 * step, so the order of removals, the failures and the single entry logged in WelmoStore can be
 * checked. run is expected to refuse a path the listing does not offer or a program that is
 * running, to remove the bundle before the chosen leftovers, and to leave every leftover when the
 * bundle cannot go. retry removes only paths it still accepts, skips vanished ones and refuses the
 * rest. The last tests use the real Linux Trash with the fixture's desktop programs.
 */
#include "UninstallFixture.hpp"
#include "core/apps/UninstallRun.hpp"
#include "core/disk/DiskReport.hpp"
#include "platform/Trash.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace welmo;
using test::makeBundle;
using test::UninstallHome;
namespace fs = std::filesystem;

namespace {

// Removes for real (the item is gone), or fails with an errno for the paths told to fail.
struct RecordingRemover {
    // Every path handed to the remover, in order, failing ones included.
    std::vector<std::string> calls;
    // Maps a path to the errno it fails with. It throws before anything is removed.
    std::map<std::string, int> failing;
    // Returned by every call. When it is true, run counts items as deleted instead of trashed, as
    // the log detail of the ai test shows.
    bool deleteForGood = false;

    Uninstall::Remover remover() {
        return [this](const std::string& path) {
            calls.push_back(path);
            if (auto f = failing.find(path); f != failing.end()) {
                throw Uninstall::RemovalError("cannot remove it", Uninstall::kPosixDomain, f->second);
            }
            fs::remove_all(path);
            return deleteForGood;
        };
    }
};

// A bundle identified as com.maker.app in the apps folder, with three leftovers: a 2048-byte
// preference file, a 4096-byte cache file and an empty container folder.
struct Program {
    UninstallHome h;
    std::string bundle = makeBundle(h.apps + "/Maker.app", "com.maker.app");
    std::string prefs = h.leftover("Preferences/com.maker.app.plist", std::string(2048, 'p'));
    std::string caches = h.leftover("Caches/com.maker.app/data", std::string(4096, 'c'));
    std::string container = h.leftoverFolder("Containers/com.maker.app");

    // Uninstalls the bundle unless a path is given. Logging is on by default.
    Uninstall::Result run(RecordingRemover& r, std::vector<std::string> chosen, bool log = true,
                          std::string path = "") {
        return Uninstall::run(path.empty() ? bundle : path, chosen, "owner", "", false, h.home, h.folders(),
                              log, r.remover());
    }
};

} // namespace

TEST(UninstallRun, RefusesWhatTheListingDoesNotOfferAndRemovesNothing) {
    Program p;
    std::string welmo = makeBundle(p.h.apps + "/Welmo.app", "com.ravek.TovikWelmo");
    std::string desktop = makeBundle(p.h.home + "/Desktop/Stray.app", "com.maker.stray");
    // The other app's bundle, a bundle on the Desktop, a path that does not exist and the bundle
    // path with a trailing slash are each refused. Each gives the same error, no removal call, no
    // failure and no log entry.
    for (const auto& path : {welmo, desktop, p.h.apps + "/Missing.app", p.h.apps + "/Maker.app/"}) {
        RecordingRemover r;
        auto result = p.run(r, {p.prefs}, true, path);
        EXPECT_EQ(result.errors,
                  std::vector<std::string>{path + ": not an installed app Tovik Welmo offers"});
        EXPECT_TRUE(result.failures.empty());
        EXPECT_TRUE(r.calls.empty());
    }
    EXPECT_TRUE(WelmoStore::readActions(10).empty());
    EXPECT_TRUE(fs::exists(p.prefs));
}

TEST(UninstallRun, RefusesARunningProgramByName) {
    // As the whole table names it, and as a read cut short on a busy machine leaves it.
    for (bool cutShort : {false, true}) {
        Program p;
        std::string executable = p.bundle + "/Contents/MacOS/run";
        // The process is reported in one of two ways. Either the full table gives its path and
        // uid, or runningUnread leaves the table without executables and FakeApps supplies them.
        cutShort ? p.h.runningUnread({executable}) : p.h.running({{executable, ::getuid()}});
        RecordingRemover r;
        auto result = p.run(r, {p.prefs});
        EXPECT_EQ(result.errors, std::vector<std::string>{"Maker is running: quit it first"}) << cutShort;
        EXPECT_TRUE(r.calls.empty()) << cutShort;
        EXPECT_TRUE(fs::exists(p.bundle)) << cutShort;
    }
}

TEST(UninstallRun, RemovesTheBundleThenTheChosenLeftoversAndLogsOnce) {
    Program p;
    std::string gone = p.h.library + "/Caches/com.maker.app.gone";
    std::string otherProgram = p.h.leftover("Preferences/com.other.app.plist");
    RecordingRemover r;
    r.failing[p.container] = EACCES;
    // The chosen list holds the preferences twice, a path that does not exist, another program's
    // preference file, and the container, which is set to fail with EACCES. The bundle is still
    // removed first, each path is tried once, and the container failure counts as protected_
    // because of its path.
    auto result = p.run(
        r, {p.prefs, p.caches.substr(0, p.caches.rfind('/')), p.prefs, gone, otherProgram, p.container});
    std::string cachesFolder = p.caches.substr(0, p.caches.rfind('/'));
    EXPECT_EQ(r.calls, (std::vector<std::string>{p.bundle, cachesFolder, p.container, p.prefs}));
    EXPECT_EQ(result.trashed, (std::vector<std::string>{p.bundle, cachesFolder, p.prefs}));
    EXPECT_TRUE(result.deleted.empty());
    EXPECT_GT(result.bytes, 0);
    ASSERT_EQ(result.failures.size(), 3u);
    // The "gone" ones first, in no fixed order among themselves.
    std::set<std::string> goneOnes{result.failures[0].path, result.failures[1].path};
    EXPECT_EQ(goneOnes, (std::set<std::string>{gone, otherProgram}));
    EXPECT_EQ(result.failures[0].kind, Uninstall::Failure::Kind::gone);
    EXPECT_EQ(result.failures[0].reason, "not found again, left alone");
    EXPECT_EQ(result.failures[2], (Uninstall::Failure{p.container, "cannot remove it",
                                                      Uninstall::Failure::Kind::protected_, "Maker"}));
    EXPECT_EQ(result.errors.back(), p.container + ": cannot remove it");
    EXPECT_TRUE(fs::exists(otherProgram));
    auto log = WelmoStore::readActions(10);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].actor, "owner");
    EXPECT_EQ(log[0].kind, "uninstall");
    EXPECT_EQ(log[0].name, "Maker");
    // 2048 + 4096 bytes is far below 1 MiB, so the size shows as "0 MB". The 3 errors are the two
    // gone paths and the container.
    EXPECT_EQ(log[0].detail, "0 MB · 3 item(s) to the Trash · 3 error(s)");
}

TEST(UninstallRun, ABundleThatCannotBeRemovedLeavesEveryLeftover) {
    Program p;
    RecordingRemover r;
    r.failing[p.bundle] = EPERM;
    // After the bundle fails, no leftover is tried. The vanished path is reported as gone, and
    // then the bundle failure as permission. Nothing is removed, so nothing is logged.
    auto result = p.run(r, {p.prefs, p.h.library + "/Caches/vanished"});
    EXPECT_EQ(r.calls, std::vector<std::string>{p.bundle});
    EXPECT_TRUE(result.trashed.empty());
    EXPECT_EQ(result.bytes, 0);
    ASSERT_EQ(result.failures.size(), 2u);
    EXPECT_EQ(result.failures[0].kind, Uninstall::Failure::Kind::gone);
    EXPECT_EQ(result.failures[1].kind, Uninstall::Failure::Kind::permission);
    EXPECT_TRUE(fs::exists(p.prefs));
    EXPECT_TRUE(WelmoStore::readActions(10).empty());
}

TEST(UninstallRun, DeletedForGoodAndTheReasonShowInTheLog) {
    Program p;
    RecordingRemover r;
    r.deleteForGood = true;
    // The actor is "ai" and the reason is "asked by the agent". With deleteForGood, the detail
    // reads "2 deleted, 0 to the Trash" and ends with the reason.
    Uninstall::run(p.bundle, {p.prefs}, "ai", "asked by the agent", true, p.h.home, p.h.folders(), true,
                   r.remover());
    auto log = WelmoStore::readActions(10);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].actor, "ai");
    EXPECT_EQ(log[0].detail, "0 MB · 2 deleted, 0 to the Trash · asked by the agent");
}

TEST(UninstallRun, SizeTexts) {
    struct Case {
        int64_t bytes;
        const char* text;
    } cases[] = {{1073741824, "1.0 GB"}, {1073741823, "1023 MB"},  {1048575, "0 MB"}, {0, "0 MB"},
                 {1288490189, "1.2 GB"}, {5 * 1048576 + 7, "5 MB"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Uninstall::runSizeText(c.bytes), c.text) << c.bytes;
    }
}

// The bundle in ~/Applications, the cache and the bundle one folder down are removed. The vanished
// Library path is skipped with no error. The Desktop bundle, the other app's bundle, the bundle
// two folders down, the link and the path with "./" are each refused, in the order given. The log
// names each program once, sorted, even when it was refused or vanished.
TEST(UninstallRetry, SkipsVanishedItemsRefusesOthersAndNamesEveryProgram) {
    UninstallHome h;
    std::string own = makeBundle(h.home + "/Applications/Old.app", "com.maker.old");
    std::string nested = makeBundle(h.home + "/Applications/Group/Nested.app", "com.maker.nested");
    std::string tooDeep = makeBundle(h.home + "/Applications/A/B/Deep.app", "com.maker.deep");
    std::string desktop = makeBundle(h.home + "/Desktop/Stray.app", "com.maker.stray");
    std::string welmo = makeBundle(h.home + "/Applications/Welmo.app", "com.ravek.TovikWelmo");
    std::string cache = h.leftover("Caches/com.foo.app/data", std::string(1 << 20, 'x'));
    fs::create_symlink(h.home + "/Applications/Old.app", h.home + "/Applications/Link.app");
    std::string link = h.home + "/Applications/Link.app";
    std::string dotted = h.home + "/Applications/./Group/Nested.app";
    using K = Uninstall::Failure::Kind;
    std::vector<Uninstall::Failure> failures{
        {own, "", K::permission, "Old"},
        {cache, "", K::other, "Foo"},
        {h.home + "/Library/gone", "", K::other, "Bar"},
        {desktop, "", K::other, "Stray"},
        {welmo, "", K::other, "Welmo"},
        {tooDeep, "", K::other, "Deep"},
        {link, "", K::other, "Link"},
        {dotted, "", K::other, "Nested"},
        {nested, "", K::other, "Nested"},
    };
    RecordingRemover r;
    auto result = Uninstall::retry(failures, false, h.home, true, r.remover());
    EXPECT_EQ(r.calls, (std::vector<std::string>{own, cache, nested}));
    EXPECT_EQ(result.trashed, r.calls);
    EXPECT_EQ(result.errors,
              (std::vector<std::string>{desktop + ": refused", welmo + ": refused", tooDeep + ": refused",
                                        link + ": refused", dotted + ": refused"}));
    for (const auto& f : result.failures) {
        EXPECT_EQ(f.kind, K::refused);
        EXPECT_EQ(f.reason, "refused (outside home or a link)");
    }
    EXPECT_EQ(result.failures[0].app, "Stray");
    EXPECT_TRUE(fs::exists(welmo));
    EXPECT_FALSE(fs::exists(own));
    auto log = WelmoStore::readActions(10);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].actor, "owner");
    EXPECT_EQ(log[0].name, "Bar, Deep, Foo, Link, Nested, Old, Stray, Welmo");
    // Only the text from " MB · " on is compared, because the size comes from the machine's du.
    EXPECT_EQ(log[0].detail.substr(log[0].detail.find(" MB · ")),
              " MB · 3 item(s) to the Trash · retry · 5 error(s)");
}

TEST(UninstallRetry, ARunningProgramStaysAndNothingRemovedWritesNoLog) {
    for (bool cutShort : {false, true}) {
        UninstallHome h;
        std::string app = makeBundle(h.home + "/Applications/Busy.app", "com.maker.busy");
        std::string executable = app + "/Contents/MacOS/run";
        cutShort ? h.runningUnread({executable}) : h.running({{executable, ::getuid()}});
        RecordingRemover r;
        // A running program's path is not handed to the remover. It stays in failures as other,
        // and nothing logged means no entry.
        auto result = Uninstall::retry({{app, "", Uninstall::Failure::Kind::other, "Busy"}}, false, h.home,
                                       true, r.remover());
        EXPECT_TRUE(r.calls.empty()) << cutShort;
        ASSERT_EQ(result.failures.size(), 1u) << cutShort;
        EXPECT_EQ(result.failures[0].kind, Uninstall::Failure::Kind::other);
        EXPECT_TRUE(fs::exists(app)) << cutShort;
        EXPECT_TRUE(WelmoStore::readActions(10).empty()) << cutShort;
    }
}

TEST(UninstallRetry, LogsSizesInWholeMegabytes) {
    UninstallHome h;
    std::string item = h.leftover("Caches/com.foo.app");
    // This fake du prints 1048576 for its second argument. The 1073741824 bytes expected means
    // retry reads that number as kibibytes: 1048576 × 1024.
    test::writeText(h.tmp / "du", "#!/bin/sh\nprintf '1048576\\t%s\\n' \"$2\"\n");
    fs::permissions(h.tmp / "du", fs::perms::owner_all);
    DiskReport::setDuProgram(h.tmp / "du");
    RecordingRemover r;
    auto result = Uninstall::retry({{item, "", Uninstall::Failure::Kind::other, "Foo"}}, false, h.home, true,
                                   r.remover());
    EXPECT_EQ(result.bytes, 1073741824);
    auto log = WelmoStore::readActions(10);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].detail, "1024 MB · 1 item(s) to the Trash · retry");
    // Restores the du program so that later tests read real sizes.
    DiskReport::setDuProgram("/usr/bin/du");
}

TEST(UninstallRun, ADesktopProgramAndItsEntryGoToTheTrash) {
    test::DesktopPrograms d;
    std::string trash = d.data + "/Trash";
    // Points the platform Trash at ~/.local/share/Trash in the fixture's home, so the real trash
    // remover writes there.
    platform::ScopedOverride<const platform::Trash> homeTrash{platform::trashSlot(),
                                                              platform::makeLinuxTrash(trash)};
    fs::create_directories(d.folder + "/share");
    test::writeText(d.folder + "/share/notes.db", "data");

    // A single file and a whole install folder, each with its own entry chosen.
    struct Case {
        std::string program;
        std::string entry;
    };
    // One program is a single file and the other a whole folder. Each is uninstalled with its own
    // entry chosen, and both are expected in the Trash with info files.
    for (const auto& c : {Case{d.appImage, d.appImageEntry}, Case{d.folder, d.folderEntry}}) {
        auto result = Uninstall::run(c.program, {c.entry}, "owner", "", false, d.h.home, d.h.folders(), true,
                                     Uninstall::trashRemover());
        EXPECT_TRUE(result.errors.empty()) << result.errors.front();
        EXPECT_EQ(result.trashed, (std::vector<std::string>{c.program, c.entry}));
        std::string name = c.program.substr(c.program.rfind('/') + 1);
        std::string entryName = c.entry.substr(c.entry.rfind('/') + 1);
        EXPECT_FALSE(fs::exists(c.program));
        EXPECT_FALSE(fs::exists(c.entry));
        EXPECT_TRUE(fs::exists(trash + "/files/" + name)) << name;
        EXPECT_TRUE(fs::exists(trash + "/files/" + entryName)) << entryName;
        EXPECT_TRUE(fs::exists(trash + "/info/" + name + ".trashinfo"));
    }
    // The folder program's data file moved with it, inside the trashed folder.
    EXPECT_TRUE(fs::exists(trash + "/files/notely/share/notes.db"));
    // The system program's entry and the program behind the link stay untouched.
    EXPECT_TRUE(fs::exists(d.outside + "/viewer"));
    EXPECT_TRUE(fs::exists(d.data + "/applications/lister.desktop"));
}

TEST(UninstallRun, ARetryTakesTheOwnersDesktopProgramOnly) {
    test::DesktopPrograms d;
    // A retry accepts the AppImage, the install folder and an entry in the data home. It refuses
    // ~/.local/bin itself, a link to a program outside the home, a system program and a .desktop
    // file lying directly in the home.
    EXPECT_TRUE(Uninstall::retryMayRemove(d.appImage, d.h.home));
    EXPECT_TRUE(Uninstall::retryMayRemove(d.folder, d.h.home));
    EXPECT_TRUE(Uninstall::retryMayRemove(d.appImageEntry, d.h.home));
    EXPECT_FALSE(Uninstall::retryMayRemove(d.localBin, d.h.home));
    EXPECT_FALSE(Uninstall::retryMayRemove(d.h.home + "/.local/opt/viewer", d.h.home));
    EXPECT_FALSE(Uninstall::retryMayRemove("/usr/bin/ls", d.h.home));
    EXPECT_FALSE(Uninstall::retryMayRemove(d.h.home + "/notes.desktop", d.h.home));
}
