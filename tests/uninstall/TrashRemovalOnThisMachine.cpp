#include "../apps/FakeHome.hpp"
#include "UninstallFixture.hpp"
#include "core/apps/TrashRemoval.hpp"
#include "platform/Trash.hpp"

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>

using namespace welmo;
using K = Uninstall::Failure::Kind;
namespace fs = std::filesystem;

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

dev_t deviceOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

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
    std::string item = t.home + "/a file%é.txt";
    test::writeText(item, "one");
    Uninstall::moveToTrash(item);
    EXPECT_FALSE(fs::exists(item));
    EXPECT_EQ(readText(t.trash + "/files/a file%é.txt"), "one");
    std::string info = readText(t.trash + "/info/a file%é.txt.trashinfo");
    std::string encoded = t.home + "/a%20file%25%C3%A9.txt";
    std::regex form("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(info, m, form)) << info;
    EXPECT_EQ(m[1].str(), encoded);
    EXPECT_EQ((fs::status(t.trash).permissions() & fs::perms::all), fs::perms::owner_all);

    // The same name again gets a suffix; nothing in the Trash is replaced.
    test::writeText(item, "two");
    Uninstall::moveToTrash(item);
    EXPECT_EQ(readText(t.trash + "/files/a file%é.txt"), "one");
    EXPECT_EQ(readText(t.trash + "/files/a file%é.txt.2"), "two");
    EXPECT_TRUE(fs::exists(t.trash + "/info/a file%é.txt.2.trashinfo"));
}

TEST(TrashRemoval, AFolderAndALinkMoveWhole) {
    TrashHome t;
    test::writeText(t.home + "/Bundle.app/Contents/Info.plist", "x");
    fs::create_symlink(t.home + "/Bundle.app", t.home + "/Link");
    Uninstall::moveToTrash(t.home + "/Link");
    EXPECT_TRUE(fs::is_symlink(t.trash + "/files/Link"));
    EXPECT_TRUE(fs::exists(t.home + "/Bundle.app/Contents/Info.plist"));
    Uninstall::moveToTrash(t.home + "/Bundle.app");
    EXPECT_TRUE(fs::exists(t.trash + "/files/Bundle.app/Contents/Info.plist"));
}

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

TEST(TrashRemoval, AnItemOnAnotherMountWithoutItsTrashStaysWhereItWas) {
    TrashHome t;
    const std::string uid = std::to_string(::geteuid());
    std::string other;
    for (const std::string& candidate :
         std::vector<std::string>{"/dev/shm", "/run/user/" + uid, "/var/tmp", "/tmp"}) {
        if (::access(candidate.c_str(), W_OK) == 0 && deviceOf(candidate) != deviceOf(t.home) &&
            !fs::exists(candidate + "/.Trash-" + uid)) {
            other = candidate;
            break;
        }
    }
    if (other.empty()) {
        GTEST_SKIP() << "no writable folder on another mount";
    }
    std::string folder = other + "/welmo-trash-test-" + std::to_string(::getpid());
    fs::create_directories(folder);
    std::string item = folder + "/item";
    test::writeText(item, "stays");
    bool failed = false;
    try {
        Uninstall::moveToTrash(item);
    } catch (const Uninstall::RemovalError& e) {
        failed = true;
        EXPECT_EQ(e.domain, Uninstall::kPosixDomain);
        EXPECT_EQ(Uninstall::failureKind(e, item), K::other);
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(readText(item), "stays");
    EXPECT_FALSE(fs::exists(t.trash + "/files/item"));
    fs::remove_all(folder);
}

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
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root removes every copy";
    }
    TrashHome t;
    test::writeText(t.home + "/Kept/locked/data", "x");
    ::chmod((t.home + "/Kept/locked").c_str(), 0500);
    EXPECT_FALSE(Uninstall::trashThenDelete(t.home + "/Kept"));
    EXPECT_FALSE(fs::exists(t.home + "/Kept"));
    EXPECT_TRUE(fs::exists(t.trash + "/files/Kept/locked/data"));
    EXPECT_TRUE(fs::exists(t.trash + "/info/Kept.trashinfo"));
    ::chmod((t.trash + "/files/Kept/locked").c_str(), 0700);
}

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
