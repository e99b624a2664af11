/*
 * Checks which folders under home a disk scan leaves closed for each kind of access: none, the
 * owner's consent, full disk access, and folders opened one by one. PrivacyFixture puts a
 * 1200000-byte file in each protected folder and in Documents/Work and Projects, so an open folder
 * shows over 1 MiB and a closed one shows nothing. Its closed() helper turns a report's skipped
 * list into home-relative names and checks each entry along the way. The tests also cover scans
 * rooted below a protected folder, links in the path, the lock rule on plain strings, and the
 * platform folders slot that decides whether full disk access is assumed.
 */
#include "ScanFixture.hpp"
#include "platform/Folders.hpp"
#include "platform/fake/FakeFolders.hpp"

#include <algorithm>
#include <set>
#include <unistd.h>

using namespace welmo;
using namespace welmo::test;

namespace {

using Names = std::set<std::string>;

// Adds a populated home to ScanFixture; every test here scans `home` through the fixture's
// scanFolder and reads nodes with child().
class PrivacyFixture : public ScanFixture {
  protected:
    // The base SetUp runs first, so `home` and the file() helper are ready before anything is
    // written under them.
    void SetUp() override {
        ScanFixture::SetUp();
        // These six are exactly the folders the access table below expects closed with no access;
        // Daemon Containers and Mobile Documents are left uncreated here.
        for (const char* folder : {"Desktop", "Documents", "Downloads", "Library/Containers",
                                   "Library/Group Containers", "Library/CloudStorage"}) {
            file(home + "/" + folder + "/data", 1200000);
        }
        // The file in Documents/Work gives the scan rooted at Work at least 1200000 bytes once it
        // is allowed to walk.
        file(home + "/Documents/Work/plan", 1200000);
        file(home + "/Projects/code", 1200000);
    }

    // The folders below home a report left closed, as paths relative to home.
    Names closed(const DiskUsage::Report& r) {
        // A failed EXPECT still inserts the name, so a wrong lock or byte count is reported
        // alongside the set comparison and does not hide it.
        Names out;
        for (const auto& n : r.skipped) {
            EXPECT_EQ(n.lock, DiskUsage::Lock::privacy) << n.path;
            EXPECT_EQ(n.bytes, 0);
            // Removes home and the slash after it, e.g. home "/h" and "/h/Library/Containers" give
            // "Library/Containers"; every skipped path is taken to lie below home.
            out.insert(n.path.substr(home.size() + 1));
        }
        return out;
    }
};

} // namespace

// As the case names show, permissions' first flag is full disk access, the second the owner's
// consent, and the list the folders opened one by one.
TEST_F(PrivacyFixture, ProtectedFoldersByAccess) {
    struct Case {
        const char* what;
        DiskUsage::Access access;
        Names closed;
    };
    const std::string cloud = home + "/Library/CloudStorage";
    // Full disk access opens everything except CloudStorage; consent opens only Desktop, Documents
    // and Downloads; opening CloudStorage by itself opens that one folder and nothing else.
    const Case cases[] = {
        {"no access",
         {},
         {"Desktop", "Documents", "Downloads", "Library/Containers", "Library/Group Containers",
          "Library/CloudStorage"}},
        {"the owner's consent",
         permissions(false, true),
         {"Library/Containers", "Library/Group Containers", "Library/CloudStorage"}},
        {"full disk access", permissions(true, false), {"Library/CloudStorage"}},
        {"full disk access, cloud opened", permissions(true, false, {cloud}), {}},
        {"cloud opened only",
         permissions(false, false, {cloud}),
         {"Desktop", "Documents", "Downloads", "Library/Containers", "Library/Group Containers"}},
    };
    for (const auto& c : cases) {
        auto r = scanFolder(home, c.access);
        EXPECT_EQ(closed(r), c.closed) << c.what;
        // A closed folder stays in the tree as a child whose lock is set, so the report still
        // shows it, just without its bytes.
        auto* desktop = child(r.root, home + "/Desktop");
        ASSERT_TRUE(desktop) << c.what << ": a closed folder is still a child, an open one holds 1 MiB";
        // The Desktop node's lock must be set exactly when the case expects Desktop closed.
        EXPECT_EQ(desktop->lock.has_value(), c.closed.count("Desktop") > 0) << c.what;
        // Projects is not protected, so it appears in every case whatever the access.
        EXPECT_TRUE(child(r.root, home + "/Projects")) << c.what;
    }
}

// A scan rooted inside a protected folder is as closed as the folder itself, however the path is
// spelled.
TEST_F(PrivacyFixture, ScanRootedBelowAProtectedFolder) {
    const std::string work = home + "/Documents/Work";
    // The double slash, ".", ".." and trailing slash all come down to Work; the last spelling
    // roots the scan at Documents itself.
    for (const std::string& spelling :
         {work, home + "//Documents/./Work", home + "/Desktop/../Documents/Work", work + "/",
          home + "/Documents"}) {
        auto r = scanFolder(spelling);
        // For Documents the expected root is Documents; for the four other spellings it is the
        // plain Work path, so the report shows a normalized path.
        std::string expected = spelling == home + "/Documents" ? home + "/Documents" : work;
        EXPECT_EQ(r.root.path, expected) << spelling;
        // The root itself is locked and is the only skipped entry, so nothing below it is read or
        // counted.
        EXPECT_EQ(r.root.lock, DiskUsage::Lock::noAccess) << spelling;
        ASSERT_EQ(r.skipped.size(), 1u) << spelling;
        EXPECT_EQ(r.skipped[0].path, expected);
        EXPECT_EQ(r.skipped[0].lock, DiskUsage::Lock::privacy);
    }
    struct Case {
        const char* what;
        DiskUsage::Access access;
        bool walked;
    };
    // Only consent, or opening Work or a folder above it that is protected (Documents, however
    // spelled), lets the walk happen; opening a folder inside Work, a sibling protected folder, or
    // the unprotected home does not.
    const Case cases[] = {
        {"consent", permissions(false, true), true},
        {"Documents opened", permissions(false, false, {home + "/Documents"}), true},
        {"Work itself opened", permissions(false, false, {work}), true},
        {"only a folder inside Work opened", permissions(false, false, {work + "/Deeper"}), false},
        {"another protected folder opened", permissions(false, false, {home + "/Desktop"}), false},
        {"an unprotected parent opened", permissions(false, false, {home}), false},
        {"Documents opened, spelled oddly", permissions(false, false, {home + "/./Documents/"}), true},
    };
    for (const auto& c : cases) {
        auto r = scanFolder(work, c.access);
        // "Walked" means the root came back with no lock at all.
        EXPECT_EQ(!r.root.lock.has_value(), c.walked) << c.what;
        if (c.walked) {
            // An open Work counts at least the 1200000-byte plan file.
            EXPECT_GE(r.root.bytes, 1200000) << c.what;
        }
    }
}

// Even with both flags set, CloudStorage and everything below it stay closed; opening CloudStorage
// by name is what opens Drive inside it.
TEST_F(PrivacyFixture, CloudStorageStaysClosedWithFullDiskAccessUnlessOpened) {
    std::string inside = home + "/Library/CloudStorage/Drive";
    // The 10-byte file makes Drive exist as a folder to scan.
    file(inside + "/doc", 10);
    EXPECT_TRUE(scanFolder(inside, permissions(true, true)).root.lock);
    EXPECT_FALSE(scanFolder(inside, permissions(true, true, {home + "/Library/CloudStorage"})).root.lock);
}

// Calls the rule directly with string paths, so no folder needs to exist and home is just
// "/Users/a".
TEST(DiskScanLockRule, DecisionsOfTheRule) {
    const std::string h = "/Users/a";
    struct Case {
        std::string path;
        DiskUsage::Access access;
        bool locked;
    };
    // Desktopper is not taken as Desktop, so only a whole path component matches. Daemon
    // Containers stays closed with consent, Mobile Documents opens with full disk access, Library
    // itself is open, and an opened CloudStorage/x leaves its sibling y closed.
    const Case cases[] = {
        {h + "/Projects", {}, false},
        {h, {}, false},
        {h + "/Desktop", {}, true},
        {h + "/Desktop", permissions(false, true), false},
        {h + "/Desktop/sub/deeper", {}, true},
        {h + "/Desktop/sub/deeper", permissions(false, true), false},
        {h + "/Desktopper", {}, false},
        {h + "/Library/Daemon Containers/x", permissions(false, true), true},
        {h + "/Library/Mobile Documents", permissions(true, false), false},
        {h + "/Library/CloudStorage", permissions(true, true), true},
        {h + "/Library/CloudStorage/x", permissions(true, true, {h + "/Library/CloudStorage/x"}), false},
        {h + "/Library/CloudStorage/y", permissions(true, true, {h + "/Library/CloudStorage/x"}), true},
        {h + "/Library", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiskUsage::lock(c.path, h, c.access), c.locked) << c.path;
    }
}

// A link in the folders of a path does not lead round the rule: the protected folders are closed
// wherever the path that reaches them passes through.
TEST_F(PrivacyFixture, LinksInThePathDoNotOpenProtectedFolders) {
    // alias is a link to home, so alias/Documents/Work reaches Documents/Work by another path.
    const std::string alias = temp / "alias";
    ASSERT_EQ(::symlink(home.c_str(), alias.c_str()), 0);
    auto below = scanFolder(alias + "/Documents/Work");
    // The root path keeps the spelling through the link, while the lock is still decided on the
    // folder it reaches.
    EXPECT_EQ(below.root.path, alias + "/Documents/Work");
    EXPECT_EQ(below.root.lock, DiskUsage::Lock::noAccess) << "the scan root lies in Documents";
    ASSERT_EQ(below.skipped.size(), 1u);
    EXPECT_EQ(below.skipped[0].lock, DiskUsage::Lock::privacy);

    // A link straight to Documents is closed as well when the scan roots below it.
    ASSERT_EQ(::symlink((home + "/Documents").c_str(), (temp / "docs").c_str()), 0);
    EXPECT_EQ(scanFolder(temp / "docs/Work").root.lock, DiskUsage::Lock::noAccess);

    // up is a link to the temporary folder, so up/home reaches home through a link; the home root
    // itself is open, but its Documents child is still closed and Projects is still listed.
    ASSERT_EQ(::symlink(temp.path().c_str(), (temp / "up").c_str()), 0);
    auto through = scanFolder(temp / "up/home");
    ASSERT_FALSE(through.root.lock);
    auto* documents = child(through.root, temp / "up/home/Documents");
    ASSERT_TRUE(documents);
    EXPECT_EQ(documents->lock, DiskUsage::Lock::privacy);
    EXPECT_TRUE(child(through.root, temp / "up/home/Projects"));

    // Opened by its real path, the folder is open whichever way it is reached.
    auto opened = scanFolder(alias + "/Documents/Work", permissions(false, false, {home + "/Documents"}));
    EXPECT_FALSE(opened.root.lock);
}

// Linux never asks before a program reads the owner's folders, so no scan keeps them closed; a
// system that asks keeps them closed until the owner agrees.
TEST_F(PrivacyFixture, ThePlatformSaysWhetherUserFoldersAreReadable) {
    // The fake folders are rooted at the temporary folder and let the test switch its `asks` flag.
    auto folders = std::make_shared<platform::fake::FakeFolders>(temp.path());
    // The override installs the fake in the folders slot for the rest of the test's scope.
    platform::ScopedOverride over(platform::foldersSlot(), folders);
    for (bool asks : {false, true}) {
        folders->asks = asks;
        // Full disk access is reported exactly when the platform does not ask.
        EXPECT_EQ(DiskUsage::hasFullDiskAccess(), !asks);
        // Passing that answer as the full-disk-access flag closes Documents and Downloads only
        // when the platform asks.
        auto r = scanFolder(home, permissions(DiskUsage::hasFullDiskAccess(), false));
        auto* documents = child(r.root, home + "/Documents");
        ASSERT_TRUE(documents) << asks;
        EXPECT_EQ(documents->lock.has_value(), asks) << asks;
        EXPECT_EQ(child(r.root, home + "/Downloads")->lock.has_value(), asks) << asks;
    }
    // A second override, put on top of the fake, installs the real Linux folders, which report
    // full disk access.
    platform::ScopedOverride linux(platform::foldersSlot(), platform::makeLinuxFolders());
    EXPECT_TRUE(DiskUsage::hasFullDiskAccess());
}
