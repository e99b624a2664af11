/*
 * Tests of the Linux remover's `removeTree`, `list` and `moveToTrash`, each run with fake folders
 * rooted in a fresh temporary directory. Success is `std::nullopt` and a refusal is an error
 * value. The tests check that links on the path are refused, links inside a tree are removed
 * without touching their targets, and non-standard paths are turned down.
 */
#include "platform/Folders.hpp"
#include "platform/Remover.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "platform/fake/TempDir.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

using namespace welmo;
namespace fs = std::filesystem;

namespace {

class Remover : public ::testing::Test {
  protected:
    void SetUp() override {
        // The trash test expects the trash under t/home/.local/share/Trash, in these fake folders.
        foldersInstalled.emplace(platform::foldersSlot(),
                                 std::make_shared<platform::fake::FakeFolders>(t.path()));
    }
    // Members are destroyed in reverse order, so `t` would go before the override; resetting here
    // ends the override while the directory still exists.
    void TearDown() override { foldersInstalled.reset(); }
    std::optional<platform::ScopedOverride<const platform::Folders>> foldersInstalled;
    static void file(const std::string& path, const std::string& text = "x") {
        // Parent folders are made first because `std::ofstream` will not create them.
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    }
    platform::fake::TempDir t;
    std::shared_ptr<const platform::Remover> remover = platform::makeLinuxRemover();
};

TEST_F(Remover, RemovesATreeButNotWhatItsLinksPointAt) {
    file(t / "outside/keep");
    file(t / "tree/a/b/c");
    fs::create_symlink(t / "outside/keep", t / "tree/a/file-link");
    fs::create_directory_symlink(t / "outside", t / "tree/a/b/dir-link");
    fs::create_symlink(t / "nowhere", t / "tree/dangling");
    // The dangling link and both links to "outside" go as plain entries; only `outside/keep` must
    // survive.
    EXPECT_EQ(remover->removeTree(t / "tree"), std::nullopt);
    EXPECT_FALSE(fs::exists(fs::symlink_status(t / "tree")));
    EXPECT_TRUE(fs::exists(t / "outside/keep"));
}

TEST_F(Remover, ALinkOnThePathIsNeverPassedThrough) {
    file(t / "real/inner/x");
    fs::create_directory_symlink(t / "real", t / "via");
    // "via" is a link in a middle component, so the whole removal is refused and the target tree
    // is left intact.
    auto error = remover->removeTree(t / "via/inner");
    ASSERT_TRUE(error);
    EXPECT_TRUE(fs::exists(t / "real/inner/x"));
    // The link as the last component is removed itself.
    EXPECT_EQ(remover->removeTree(t / "via"), std::nullopt);
    EXPECT_TRUE(fs::exists(t / "real/inner/x"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(t / "via")));
}

TEST_F(Remover, RefusesPathsThatAreNotStandard) {
    file(t / "a/x");
    // Dot components, a doubled slash, a relative path and the root are all refused, each
    // returning an error.
    for (const std::string& p :
         {t / "a/../a/x", t / "a/./x", t / "a//x", std::string("relative/x"), std::string("/")}) {
        EXPECT_TRUE(remover->removeTree(p)) << p;
    }
    EXPECT_TRUE(fs::exists(t / "a/x"));
    EXPECT_TRUE(remover->removeTree(t / "missing"));
}

TEST_F(Remover, ListsOrSaysWhyNot) {
    file(t / "d/one");
    file(t / "d/.two");
    auto listing = remover->list(t / "d");
    EXPECT_FALSE(listing.error);
    // Listing order is not fixed, so names are sorted before comparing; dot files are included.
    std::sort(listing.names.begin(), listing.names.end());
    EXPECT_EQ(listing.names, (std::vector<std::string>{".two", "one"}));
    EXPECT_TRUE(remover->list(t / "d/one").error);
    fs::create_directory_symlink(t / "d", t / "l");
    EXPECT_TRUE(remover->list(t / "l").error) << "a linked folder is not listed through its link";
}

TEST_F(Remover, TrashKeepsNamesApartAndRecordsWhereFrom) {
    file(t / "home/Downloads/Setup.dmg", "1");
    EXPECT_EQ(remover->moveToTrash(t / "home/Downloads/Setup.dmg"), std::nullopt);
    file(t / "home/Downloads/Setup.dmg", "2");
    // The second file of the same name lands as "Setup.dmg.2", and the first info file's second
    // line holds its original path.
    EXPECT_EQ(remover->moveToTrash(t / "home/Downloads/Setup.dmg"), std::nullopt);
    std::string trash = t / "home/.local/share/Trash";
    EXPECT_TRUE(fs::exists(trash + "/files/Setup.dmg"));
    EXPECT_TRUE(fs::exists(trash + "/files/Setup.dmg.2"));
    std::ifstream info(trash + "/info/Setup.dmg.trashinfo");
    std::string first, path;
    std::getline(info, first);
    std::getline(info, path);
    EXPECT_EQ(first, "[Trash Info]");
    EXPECT_EQ(path, "Path=" + t / "home/Downloads/Setup.dmg");
    EXPECT_TRUE(remover->moveToTrash(t / "home/Downloads/none"));

    file(t / "home/real/Old.app/x");
    fs::create_directory_symlink(t / "home/real", t / "home/via");
    EXPECT_TRUE(remover->moveToTrash(t / "home/via/Old.app")) << "a link on the path is refused";
    EXPECT_TRUE(fs::exists(t / "home/real/Old.app/x"));
}

} // namespace
