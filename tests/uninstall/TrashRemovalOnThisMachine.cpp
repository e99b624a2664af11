/*
 * These tests move items to a desktop Trash on the real file system. A home item goes to
 * ~/.local/share/Trash, with a .trashinfo holding its percent-encoded path and its deletion time.
 * A repeated name gets a numeric suffix, and links and folders move whole. An item on another
 * mount, a tmpfs made through PrivateMounts, goes to .Trash-UID at the mount's top or to UID in a
 * sticky .Trash, and each case there checks whether a folder is accepted, passed over or refused.
 * Tests that need mounts skip when PrivateMounts reports a problem. The last tests cover
 * trashThenDelete and how failureKind classes a RemovalError.
 */
#include "../apps/FakeHome.hpp"
#include "UninstallFixture.hpp"
#include "core/apps/TrashRemoval.hpp"
#include "platform/Trash.hpp"
#include "platform/fake/PrivateMounts.hpp"
#include "tests/common/WithoutFileRights.hpp"

#include <cerrno>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

using namespace welmo;
using K = Uninstall::Failure::Kind;
namespace fs = std::filesystem;

namespace {

// The whole file as text. A file that cannot be opened gives an empty string, so a comparison
// fails instead of throwing.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Only the home is created. The Trash folder under it does not exist until a move makes it, which
// lets the tests check the mode it is made with.
struct TrashHome {
    platform::fake::TempDir tmp;
    test::FakeHome fake{tmp.path()};
    std::string home = tmp / "home";
    std::string trash = home + "/.local/share/Trash";
    TrashHome() { fs::create_directories(home); }
};

} // namespace

TEST(TrashRemoval, AHomeFileGoesToTheHomeTrashWithItsInfo) {
    TrashHome t;
    // The name has a space, a percent sign and a non-ASCII letter. In Path= these are expected as
    // %20, %25 and the UTF-8 bytes %C3%A9. The names under files/ and info/ keep the name as it
    // was.
    std::string item = t.home + "/a file%é.txt";
    test::writeText(item, "one");
    Uninstall::moveToTrash(item);
    EXPECT_FALSE(fs::exists(item));
    EXPECT_EQ(readText(t.trash + "/files/a file%é.txt"), "one");
    std::string info = readText(t.trash + "/info/a file%é.txt.trashinfo");
    std::string encoded = t.home + "/a%20file%25%C3%A9.txt";
    // The whole info file must match: the header, Path, a DeletionDate as YYYY-MM-DDThh:mm:ss with
    // no zone, and a final newline.
    std::regex form("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(info, m, form)) << info;
    EXPECT_EQ(m[1].str(), encoded);
    // A Trash that the move creates is expected to be owner-only, mode 0700.
    EXPECT_EQ((fs::status(t.trash).permissions() & fs::perms::all), fs::perms::owner_all);

    // The same name again gets a suffix; nothing in the Trash is replaced.
    test::writeText(item, "two");
    // The second copy becomes "a file%é.txt.2", and its info file is named after that suffixed
    // name.
    Uninstall::moveToTrash(item);
    EXPECT_EQ(readText(t.trash + "/files/a file%é.txt"), "one");
    EXPECT_EQ(readText(t.trash + "/files/a file%é.txt.2"), "two");
    EXPECT_TRUE(fs::exists(t.trash + "/info/a file%é.txt.2.trashinfo"));
}

TEST(TrashRemoval, AFolderAndALinkMoveWhole) {
    TrashHome t;
    test::writeText(t.home + "/Bundle.app/Contents/Info.plist", "x");
    // Trashing a link moves the link itself and leaves its target in place. The folder it pointed
    // to is then moved whole.
    fs::create_symlink(t.home + "/Bundle.app", t.home + "/Link");
    Uninstall::moveToTrash(t.home + "/Link");
    EXPECT_TRUE(fs::is_symlink(t.trash + "/files/Link"));
    EXPECT_TRUE(fs::exists(t.home + "/Bundle.app/Contents/Info.plist"));
    Uninstall::moveToTrash(t.home + "/Bundle.app");
    EXPECT_TRUE(fs::exists(t.trash + "/files/Bundle.app/Contents/Info.plist"));
}

// A missing path throws RemovalError with ENOENT, classed as other. No info file is left behind
// for it.
TEST(TrashRemoval, AMissingItemFailsAsOther) {
    TrashHome t;
    try {
        Uninstall::moveToTrash(t.home + "/missing");
        FAIL() << "moved a missing item";
    } catch (const Uninstall::RemovalError& e) {
        EXPECT_EQ(e.code, ENOENT);
        EXPECT_EQ(Uninstall::failureKind(e, t.home + "/missing"), K::other);
    }
    EXPECT_FALSE(fs::exists(t.trash + "/info/missing.trashinfo"));
}

// A home on an overlay whose layers lie on two file systems (a live system's): a file there shows its
// layer's device, yet it lies on the home's mount and goes to the home Trash.
TEST(TrashRemoval, AFileOfAHomeOnAnOverlayGoesToTheHomeTrash) {
    TrashHome t;
    platform::fake::PrivateMounts mounts;
    const std::string lower = t.tmp / "lower";
    for (const auto& folder : {lower, t.tmp / "upper", t.tmp / "work"}) {
        fs::create_directories(folder);
    }
    // The lower layer gets a tmpfs of its own, so the layers lie on two file systems.
    if (!mounts.tmpfs(lower)) {
        GTEST_SKIP() << *mounts.problem();
    }
    test::writeText(lower + "/from-the-image.txt", "image");
    // The overlay is mounted on the home itself. One file comes from the lower layer and one is
    // written after mounting.
    if (!mounts.overlay(lower, t.tmp / "upper", t.tmp / "work", t.home)) {
        GTEST_SKIP() << *mounts.problem();
    }
    test::writeText(t.home + "/written-since.txt", "since");
    for (const char* name : {"from-the-image.txt", "written-since.txt"}) {
        std::string trashed;
        try {
            // This calls the platform Trash directly, which returns the trashed path. A
            // system_error is recorded and the loop goes on, so both names are always checked.
            trashed = platform::trash()->moveToTrash(t.home + "/" + name);
        } catch (const std::system_error& e) {
            ADD_FAILURE() << name << ": " << e.what();
            continue;
        }
        EXPECT_EQ(trashed, t.trash + "/files/" + name);
        EXPECT_FALSE(fs::exists(t.home + "/" + name));
        EXPECT_TRUE(fs::exists(t.trash + "/info/" + std::string(name) + ".trashinfo"));
    }
}

// Another mount, as a desktop's Trash uses it: the user's own ".Trash-UID" at the mount's top,
// made when missing (mode 0700, the user's), or "UID" in an administrator's sticky ".Trash" there.
class TrashOnAnotherMount : public ::testing::Test {
  protected:
    // Skips when mounts cannot be made here. Otherwise it mounts a tmpfs at top and writes an item
    // whose name has a space, two levels below the top.
    void SetUp() override {
        if (mounts.problem()) {
            GTEST_SKIP() << *mounts.problem();
        }
        fs::create_directories(top);
        ASSERT_TRUE(mounts.tmpfs(top)) << *mounts.problem();
        test::writeText(item, "on the other mount");
    }
    // Moves the item, giving the trashed copy's path or the error's text.
    std::string trashIt() {
        try {
            return platform::trash()->moveToTrash(item);
        } catch (const std::system_error& e) {
            return std::string("error: ") + e.what();
        }
    }
    // lstat is used, so a symlink to a good folder never passes. The folder must belong to the
    // effective user, and its mode bits must be exactly 0700. The 07777 mask keeps the sticky and
    // set-id bits, so a sticky folder fails.
    static bool ownPrivateFolder(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
               (st.st_mode & 07777) == 0700;
    }

    TrashHome h;
    // After the home, so the mount goes before the test's folder is removed.
    platform::fake::PrivateMounts mounts;
    std::string top = h.tmp / "volume";
    std::string item = top + "/Projects/old build";
    // The effective uid is used, the same id ownPrivateFolder checks against.
    std::string uid = std::to_string(::geteuid());
};

TEST_F(TrashOnAnotherMount, TheUsersTrashIsMadeAtTheTopWhenMissing) {
    // With uid 1000, for example, the expected path is top/.Trash-1000/files/old build. files and
    // info are created under the new folder too.
    ASSERT_EQ(trashIt(), top + "/.Trash-" + uid + "/files/old build");
    EXPECT_FALSE(fs::exists(item));
    EXPECT_EQ(readText(top + "/.Trash-" + uid + "/files/old build"), "on the other mount");
    for (const char* folder : {"", "/files", "/info"}) {
        EXPECT_TRUE(ownPrivateFolder(top + "/.Trash-" + uid + folder)) << folder;
    }
    // Paths in a mount's Trash are relative to its top.
    std::string info = readText(top + "/.Trash-" + uid + "/info/old build.trashinfo");
    // No leading slash: "Projects/old build" is stored relative to the top, with its space as %20.
    EXPECT_NE(info.find("\nPath=Projects/old%20build\n"), std::string::npos) << info;
    EXPECT_FALSE(fs::exists(h.trash + "/files/old build")) << "never copied to the home Trash";
}

// Which Trash folder an item goes to, by what stands at the mount's top beforehand.
TEST_F(TrashOnAnotherMount, TheSharedTrashIsUsedOnlyWhenItPassesItsChecks) {
    // A sticky .Trash (01777) is used through its UID folder, made or reused at 0700. A .Trash
    // without the sticky bit, one that is a link, or one whose UID entry is a link, is passed over
    // for .Trash-UID. A .Trash-UID that is a link, that has another owner, or that others may
    // write to makes the move fail, and the item stays.
    std::string shared = top + "/.Trash";
    std::string own = top + "/.Trash-" + uid;
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string trashedTo; // the folder holding "files", or "" when the move is refused
    } cases[] = {
        {"a sticky .Trash, as an administrator makes it",
         [&] {
             fs::create_directory(shared);
             ::chmod(shared.c_str(), 01777);
         },
         shared + "/" + uid},
        {"a sticky .Trash with the user's folder in it already",
         [&] {
             fs::create_directories(shared + "/" + uid);
             ::chmod(shared.c_str(), 01777);
             ::chmod((shared + "/" + uid).c_str(), 0700);
         },
         shared + "/" + uid},
        {".Trash without the sticky bit",
         [&] {
             fs::create_directory(shared);
             ::chmod(shared.c_str(), 0777);
         },
         own},
        {".Trash as a link to a sticky folder",
         [&] {
             fs::create_directory(top + "/elsewhere");
             ::chmod((top + "/elsewhere").c_str(), 01777);
             fs::create_directory_symlink(top + "/elsewhere", shared);
         },
         own},
        {"the user's folder in .Trash as a link",
         [&] {
             fs::create_directories(top + "/elsewhere");
             fs::create_directory(shared);
             ::chmod(shared.c_str(), 01777);
             fs::create_directory_symlink(top + "/elsewhere", shared + "/" + uid);
         },
         own},
        {"the user's own Trash already there",
         [&] {
             fs::create_directory(own);
             ::chmod(own.c_str(), 0700);
         },
         own},
        {".Trash-UID as a link",
         [&] {
             fs::create_directory(top + "/elsewhere");
             ::chmod((top + "/elsewhere").c_str(), 0700);
             fs::create_directory_symlink(top + "/elsewhere", own);
         },
         ""},
        {".Trash-UID of another owner",
         [&] {
             fs::create_directory(own);
             ::chmod(own.c_str(), 0700);
             // The owner 65534 is another user. chown needs privilege, so the case fails outright
             // where that cannot be done.
             if (::chown(own.c_str(), 65534, 65534) != 0) {
                 FAIL() << "chown";
             }
         },
         ""},
        {".Trash-UID that others may write to",
         [&] {
             fs::create_directory(own);
             ::chmod(own.c_str(), 0777);
         },
         ""},
    };
    for (const auto& c : cases) {
        // Everything at the top is removed before each case, Trash folders included, so no case
        // sees what an earlier one made.
        for (const auto& e : fs::directory_iterator(top)) {
            fs::remove_all(e.path());
        }
        test::writeText(item, "on the other mount");
        c.prepare();
        std::string got = trashIt();
        if (c.trashedTo.empty()) {
            EXPECT_EQ(got.rfind("error: ", 0), 0u) << c.what << ": " << got;
            EXPECT_EQ(readText(item), "on the other mount") << c.what;
            // If elsewhere/files exists, a link was followed into the other folder, which a
            // refusal must not do.
            EXPECT_FALSE(fs::exists(top + "/elsewhere/files")) << c.what;
        } else {
            EXPECT_EQ(got, c.trashedTo + "/files/old build") << c.what;
            EXPECT_TRUE(ownPrivateFolder(c.trashedTo)) << c.what;
            EXPECT_FALSE(fs::exists(item)) << c.what;
            EXPECT_FALSE(fs::exists(top + "/elsewhere/files")) << c.what << ": a link was followed";
        }
    }
}

// A failure reaches the uninstaller as a kind it knows, and the item stays.
TEST_F(TrashOnAnotherMount, ARefusedTrashLeavesTheItemWhereItWas) {
    // A dangling .Trash-UID link makes the move throw. Its target must not be created through it.
    fs::create_symlink(h.tmp / "nowhere", top + "/.Trash-" + uid);
    try {
        Uninstall::moveToTrash(item);
        FAIL() << "trashed through a link";
    } catch (const Uninstall::RemovalError& e) {
        EXPECT_EQ(e.domain, Uninstall::kPosixDomain);
        EXPECT_EQ(Uninstall::failureKind(e, item), K::other);
    }
    EXPECT_EQ(readText(item), "on the other mount");
    EXPECT_FALSE(fs::exists(h.tmp / "nowhere"));
    // The top of a mount has no Trash of its own to go to.
    EXPECT_THROW(platform::trash()->moveToTrash(top), std::system_error);
    EXPECT_EQ(readText(item), "on the other mount");
}

// The item is trashed, then its trashed copy and info are deleted, and the call returns true.
// Calling it again on the now missing path throws RemovalError.
TEST(TrashRemoval, DeletingForGoodRemovesTheTrashedCopyAndItsInfo) {
    TrashHome t;
    test::writeText(t.home + "/Old/data", "x");
    EXPECT_TRUE(Uninstall::trashThenDelete(t.home + "/Old"));
    EXPECT_FALSE(fs::exists(t.home + "/Old"));
    EXPECT_FALSE(fs::exists(t.trash + "/files/Old"));
    EXPECT_FALSE(fs::exists(t.trash + "/info/Old.trashinfo"));
    EXPECT_THROW(Uninstall::trashThenDelete(t.home + "/Old"), Uninstall::RemovalError);
}

TEST(TrashRemoval, ACopyThatCannotBeDeletedStaysInTheTrash) {
    // Root would remove every copy.
    test_common::WithoutFileRights asOwner;
    // The test stops here unless the process has given up the rights that would let it delete
    // anything.
    ASSERT_TRUE(asOwner.held());
    TrashHome t;
    test::writeText(t.home + "/Kept/locked/data", "x");
    ::chmod((t.home + "/Kept/locked").c_str(), 0500);
    EXPECT_FALSE(Uninstall::trashThenDelete(t.home + "/Kept"));
    EXPECT_FALSE(fs::exists(t.home + "/Kept"));
    EXPECT_TRUE(fs::exists(t.trash + "/files/Kept/locked/data"));
    EXPECT_TRUE(fs::exists(t.trash + "/info/Kept.trashinfo"));
    ::chmod((t.trash + "/files/Kept/locked").c_str(), 0700);
}

// An EACCES or EPERM error in the posix domain on a Containers or Group Containers path is
// protected_. The same error on Caches is permission. An own-domain error with an underlying posix
// EPERM is also permission. Own-domain codes without an underlying error are other, even when the
// number equals EACCES. ENOENT and EXDEV are other on any path.
TEST(TrashRemoval, FailureKindsFromTheErrorNumber) {
    using E = Uninstall::RemovalError;
    const std::string containers = "/home/u/Library/Containers/com.maker.app";
    const std::string groups = "/home/u/Library/Group Containers/group.maker";
    const std::string caches = "/home/u/Library/Caches/com.maker.app";
    struct Case {
        E error;
        std::string path;
        K kind;
    } cases[] = {
        {E("x", Uninstall::kPosixDomain, EACCES), containers, K::protected_},
        {E("x", Uninstall::kPosixDomain, EPERM), groups, K::protected_},
        {E("x", Uninstall::kPosixDomain, EACCES), caches, K::permission},
        {E("x", Uninstall::kOwnDomain, 1, E::Underlying{Uninstall::kPosixDomain, EPERM}), caches,
         K::permission},
        {E("x", Uninstall::kOwnDomain, 1), containers, K::other},
        {E("x", Uninstall::kOwnDomain, EACCES), caches, K::other},
        {E("x", Uninstall::kPosixDomain, ENOENT), containers, K::other},
        {E("x", Uninstall::kPosixDomain, EXDEV), caches, K::other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Uninstall::failureKind(c.error, c.path), c.kind) << c.path << " " << c.error.code;
    }
}
