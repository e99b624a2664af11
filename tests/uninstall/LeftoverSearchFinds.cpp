/*
 * Tests where findLeftovers looks for an uninstalled program's files under the home's Library
 * folder. It matches the bundle identifier as whole dot-separated forms and leaves alone names
 * that belong to a more specific installed identifier. Group containers count only when no other
 * program claims them, and a separate name pass uses the program's name and declared bundle name.
 * Links are never followed, and isSafeLeftover guards each path before it is used.
 */
#include "UninstallFixture.hpp"
#include "core/disk/DiskReport.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using test::makeBundle;
using test::UninstallHome;
namespace fs = std::filesystem;

namespace {

// Takes the program from a fresh listing. When it is missing it records a test failure and returns
// an empty App.
Uninstall::App appAt(const UninstallHome& h, const std::string& path) {
    for (auto& a : Uninstall::installedApps(false, h.home, h.folders(), 20)) {
        if (a.path == path) {
            return a;
        }
    }
    ADD_FAILURE() << "not listed: " << path;
    return {};
}

std::vector<std::string> found(const UninstallHome& h, const std::string& bundle, bool measure = false) {
    auto apps = Uninstall::installedApps(false, h.home, h.folders(), 20);
    std::vector<std::string> out;
    for (const auto& l : Uninstall::findLeftovers(appAt(h, bundle), apps, measure, h.home, 20)) {
        // Strips the Library prefix and its slash, and marks with " (name)" each leftover found by
        // the name pass.
        out.push_back(l.path.substr(h.library.size() + 1) + (l.byName ? " (name)" : ""));
    }
    return out;
}

} // namespace

TEST(LeftoverSearch, FindsTheIdentifierFormsAndNoNearMiss) {
    UninstallHome h;
    std::string app = makeBundle(h.apps + "/Maker.app", "com.maker.app");
    h.leftover("Preferences/com.maker.app.plist");
    h.leftover("Saved Application State/com.maker.app.savedState/window");
    h.leftover("Cookies/com.maker.app.binarycookies");
    h.leftoverFolder("Containers/com.maker.app");
    h.leftover("Preferences/ByHost/com.maker.app.1A2B.plist");
    h.leftover("Caches/com.maker.app/cache.db");
    h.leftover("LaunchAgents/com.maker.app.helper.plist");
    h.leftover("Preferences/.com.maker.app.plist.lock");
    // Near misses.
    h.leftover("Preferences/com.maker.application.plist");
    h.leftover("Preferences/Com.Maker.App.plist");
    h.leftover("Preferences/com.maker.app-old.plist");
    h.leftover("Elsewhere/com.maker.app.plist");
    // A match inside a folder is reported as that top folder, as with Caches and Saved Application
    // State. The dot-prefixed lock file and each near miss are left out, and results come in path
    // order.
    EXPECT_EQ(found(h, app), (std::vector<std::string>{
                                 "Caches/com.maker.app",
                                 "Containers/com.maker.app",
                                 "Cookies/com.maker.app.binarycookies",
                                 "LaunchAgents/com.maker.app.helper.plist",
                                 "Preferences/ByHost/com.maker.app.1A2B.plist",
                                 "Preferences/com.maker.app.plist",
                                 "Saved Application State/com.maker.app.savedState",
                             }));
}

TEST(LeftoverSearch, LeavesAMoreSpecificInstalledIdentifierAlone) {
    UninstallHome h;
    std::string app = makeBundle(h.apps + "/Maker.app", "com.maker.app");
    std::string agent = makeBundle(h.apps + "/Agent.app", "com.maker.app.agent");
    h.leftover("Preferences/com.maker.app.plist");
    h.leftover("Preferences/com.maker.app.agent.plist");
    h.leftover("Preferences/com.maker.app.agent.sub.plist");
    // "com.maker.app.agent" belongs to the installed Agent, so those files go to it and not to
    // Maker.
    EXPECT_EQ(found(h, app), std::vector<std::string>{"Preferences/com.maker.app.plist"});
    EXPECT_EQ(found(h, agent), (std::vector<std::string>{"Preferences/com.maker.app.agent.plist",
                                                         "Preferences/com.maker.app.agent.sub.plist"}));
}

TEST(LeftoverSearch, GroupContainersOnlyWhenNoOtherProgramClaimsThem) {
    UninstallHome h;
    std::string app = makeBundle(h.apps + "/Maker.app", "com.maker.app");
    std::string other = makeBundle(h.apps + "/Other.app", "com.other.app");
    h.leftoverFolder("Group Containers/GROUP.maker.own");
    h.leftoverFolder("Group Containers/GROUP.shared");
    Uninstall::setAppGroupsSource([app, other](const std::string& bundle) {
        if (bundle == app) {
            return std::vector<std::string>{"GROUP.maker.own", "GROUP.shared", "GROUP.missing"};
        }
        return bundle == other ? std::vector<std::string>{"GROUP.shared"} : std::vector<std::string>{};
    });
    // GROUP.shared is also claimed by Other, and GROUP.missing has no folder, so only the
    // program's own group is found.
    EXPECT_EQ(found(h, app), std::vector<std::string>{"Group Containers/GROUP.maker.own"});
    EXPECT_TRUE(found(h, other).empty());
}

TEST(LeftoverSearch, NamePassUsesTheNameAndTheDeclaredBundleName) {
    UninstallHome h;
    std::string app = makeBundle(h.apps + "/Notes.app", "com.maker.notes", std::nullopt, "NotesKit");
    std::string bare = makeBundle(h.apps + "/Bare.app", std::nullopt, std::nullopt, "Bare");
    std::string go = makeBundle(h.apps + "/Go.app", "com.maker.go");
    h.leftoverFolder("Application Support/Notes");
    h.leftoverFolder("Logs/NotesKit");
    h.leftover("Preferences/Notes");
    h.leftoverFolder("Caches/Bare");
    h.leftoverFolder("Caches/Go");
    // Only the NotesKit folder carries the name-pass mark, and the Notes file in Preferences is
    // not listed.
    EXPECT_EQ(found(h, app), (std::vector<std::string>{"Application Support/Notes", "Logs/NotesKit (name)"}));
    // No identifier: only the name pass; the bundle name equal to the name adds nothing.
    EXPECT_EQ(found(h, bare), std::vector<std::string>{"Caches/Bare"});
    EXPECT_TRUE(found(h, go).empty());
}

TEST(LeftoverSearch, ANameAnotherProgramSharesFindsNothing) {
    UninstallHome h;
    std::string app = makeBundle(h.apps + "/Notes.app", "com.maker.notes");
    makeBundle(h.home + "/Applications/notes.app", "com.other.notes");
    h.leftoverFolder("Caches/Notes");
    // The other bundle's name differs only in case, and that is enough to withhold the name match.
    EXPECT_TRUE(found(h, app).empty());
}

TEST(LeftoverSearch, NothingThroughALinkAndNeverTheLibraryItself) {
    UninstallHome h;
    std::string app = makeBundle(h.apps + "/Maker.app", "com.maker.app");
    test::writeText(h.tmp / "outside/com.maker.app.plist", "x");
    h.leftoverFolder("Caches");
    fs::create_symlink(h.tmp / "outside/com.maker.app.plist", h.library + "/Caches/com.maker.app.plist");
    fs::create_symlink(h.tmp / "outside", h.library + "/Logs");
    // A linked file and a linked folder both give nothing, and the Caches folder itself is never
    // offered.
    EXPECT_TRUE(found(h, app).empty());
}

TEST(LeftoverSearch, SizesOnlyWhenAskedAndNeverForContainers) {
    UninstallHome h;
    std::string app = makeBundle(h.apps + "/Maker.app", "com.maker.app");
    h.leftover("Caches/com.maker.app/data");
    h.leftoverFolder("Containers/com.maker.app");
    auto apps = Uninstall::installedApps(false, h.home, h.folders(), 20);
    auto target = appAt(h, app);
    for (const auto& l : Uninstall::findLeftovers(target, apps, false, h.home, 20)) {
        EXPECT_FALSE(l.bytes) << l.path;
    }
    auto measured = Uninstall::findLeftovers(target, apps, true, h.home, 20);
    // Both leftovers are found, and the Caches one comes first.
    ASSERT_EQ(measured.size(), 2u);
    EXPECT_TRUE(measured[0].bytes) << measured[0].path;
    EXPECT_EQ(measured[1].folder, "Containers");
    // The container is never measured, even when measuring is asked for.
    EXPECT_FALSE(measured[1].bytes);
}

TEST(LeftoverSearch, PathGuardAcceptsOnlyLinkFreePathsBelowTheLibrary) {
    UninstallHome h;
    h.leftover("Caches/real/file");
    h.leftoverFolder("Containers/com.maker.app");
    fs::create_symlink(h.library + "/Caches/real", h.library + "/Caches/link");
    const std::string& home = h.home;
    struct Case {
        std::string path;
        bool safe;
    } cases[] = {
        {home + "/Library/Caches/real/file", true},
        {home + "/Library/Caches/real/", true},
        {home + "/Library/Caches/./real//file", true},
        {home + "/Library/Containers/com.maker.app", true},
        {home + "/Library/Caches/link/file", false},
        {home + "/Library/Caches/link", false},
        {home + "/Library", false},
        {home + "/Library/", false},
        {home + "/Library/Caches/../..", false},
        {home + "/Library/Caches/../../Documents", false},
        {home + "/Documents/file", false},
        {h.tmp / "other/Library/Caches/real", false},
        {home + "/Library/Caches/missing", false},
    };
    // Dot segments, doubled slashes and a trailing slash are accepted when the real path stays
    // below Library. A link in the path, the Library itself, a path that climbs out, another home
    // and a missing path are refused.
    for (const auto& c : cases) {
        EXPECT_EQ(Uninstall::isSafeLeftover(c.path, home), c.safe) << c.path;
    }
}
