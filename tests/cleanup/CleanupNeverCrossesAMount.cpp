// Another file system (or a bind mount) inside a cleanup folder is never emptied, whatever its
// depth; a cleanup folder that is itself a mount point is left alone and says so; the preview
// counts the cleanup folder's own file system only.

#include "CleanupFixture.hpp"
#include "platform/fake/PrivateMounts.hpp"

using namespace welmo;
namespace fs = std::filesystem;

namespace {

class CleanupAndMounts : public test::CleanupFixture {
  protected:
    void SetUp() override {
        if (mounts.problem()) {
            GTEST_SKIP() << *mounts.problem();
        }
        CleanupFixture::SetUp();
    }
    Cleanup::Result run(const std::vector<std::string>& ids) {
        return Cleanup::run(ids, "owner", "menu", WelmoConfig{}, false);
    }
    // A tmpfs on a fresh folder, with one file in it.
    void tmpfsWithFile(const std::string& at, const std::string& name = "kept") {
        folder(at);
        ASSERT_TRUE(mounts.tmpfs(at)) << *mounts.problem();
        file(at + "/" + name, "on another file system");
    }
    static bool anyLineStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
        for (const auto& l : lines) {
            if (l.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    // Made before any thread the test starts, so the measuring threads and du see the mounts.
    platform::fake::PrivateMounts mounts;
    std::string cache = home + "/.npm/_cacache";
};

// The reported case: a tmpfs directly in the cache folder lost its file, one two levels down was
// kept. Now neither is touched, nor is a bind mount of a folder on the same file system; the rest
// of the cache goes and each mount is named in the errors.
TEST_F(CleanupAndMounts, MountsInsideACleanupFolderAreNeverEmptied) {
    file(cache + "/index-v5/00/entry", "cache");
    file(cache + "/content-v2/blob", "cache");
    tmpfsWithFile(cache + "/m1");
    tmpfsWithFile(cache + "/a/b/m2");
    file(t / "elsewhere/precious", "same file system, other folder");
    folder(cache + "/bound");
    ASSERT_TRUE(mounts.bind(t / "elsewhere", cache + "/bound"));

    auto r = run({"npm-cache"});

    EXPECT_EQ(r.cleaned, std::vector<std::string>{"npm-cache"});
    EXPECT_TRUE(fs::exists(cache + "/m1/kept"));
    EXPECT_TRUE(fs::exists(cache + "/a/b/m2/kept"));
    EXPECT_TRUE(fs::exists(t / "elsewhere/precious"));
    EXPECT_FALSE(fs::exists(cache + "/index-v5"));
    EXPECT_FALSE(fs::exists(cache + "/content-v2"));
    EXPECT_TRUE(anyLineStartsWith(r.errors, cache + "/m1: ")) << ::testing::PrintToString(r.errors);
    EXPECT_TRUE(anyLineStartsWith(r.errors, cache + "/bound: ")) << ::testing::PrintToString(r.errors);
    EXPECT_TRUE(anyLineStartsWith(r.errors, cache + "/a: ")) << ::testing::PrintToString(r.errors);
}

TEST_F(CleanupAndMounts, ACleanupFolderThatIsAMountPointIsLeftAloneAndReported) {
    tmpfsWithFile(cache);
    file(cache + "/content-v2/blob", "cache");

    auto preview = Cleanup::items(std::nullopt, false, 20);
    const auto* item = find(preview, "npm-cache");
    ASSERT_TRUE(item) << "listed, so the owner sees why it is not cleaned";
    EXPECT_EQ(item->skipped, "the folder is a mount point");
    EXPECT_EQ(item->skippedRu, "папка — точка монтирования");
    EXPECT_FALSE(item->bytes) << "nothing on it would be freed, so it is not measured";

    auto r = run({"npm-cache"});
    EXPECT_TRUE(r.cleaned.empty());
    EXPECT_EQ(r.skipped.at("npm-cache"), "the folder is a mount point");
    EXPECT_TRUE(fs::exists(cache + "/kept"));
    EXPECT_TRUE(fs::exists(cache + "/content-v2/blob"));
}

// A build folder that is a mount point is refused by the remover itself.
TEST_F(CleanupAndMounts, ABuildFolderThatIsAMountPointIsNotDeleted) {
    std::string project = home + "/Projects/app";
    file(project + "/package.json", "{}");
    tmpfsWithFile(project + "/node_modules");
    file(home + "/Projects/other/package.json", "{}");
    file(home + "/Projects/other/node_modules/left-pad/index.js", "x");
    ageTree(home + "/Projects", 8 * kDay);

    auto r = run({"project-build-folders"});
    EXPECT_EQ(r.cleaned, std::vector<std::string>{"project-build-folders"});
    EXPECT_TRUE(fs::exists(project + "/node_modules/kept"));
    EXPECT_FALSE(fs::exists(home + "/Projects/other/node_modules"));
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], project + "/node_modules: a mount point, left alone");
}

// A home on an overlay whose layers lie on two file systems (a live system's, say): its files show
// their layer's device, not the overlay's, yet they lie on the cleanup folder's own mount and go.
TEST_F(CleanupAndMounts, AnOverlaysFilesAreOnTheFoldersOwnMount) {
    const std::string lower = t / "layers/lower";
    const std::string npm = home + "/.npm";
    folder(lower);
    folder(t / "layers/upper");
    folder(t / "layers/work");
    folder(npm);
    ASSERT_TRUE(mounts.tmpfs(lower)) << *mounts.problem();
    file(lower + "/_cacache/index-v5/00/from-the-image", "cache");
    file(lower + "/_cacache/old.log", "log");
    if (!mounts.overlay(lower, t / "layers/upper", t / "layers/work", npm)) {
        GTEST_SKIP() << *mounts.problem();
    }
    file(cache + "/content-v2/blob", "cache");
    file(cache + "/written-since", "cache");
    struct stat folderStat {};
    struct stat fileStat {};
    ASSERT_EQ(::stat(cache.c_str(), &folderStat), 0);
    ASSERT_EQ(::stat((cache + "/old.log").c_str(), &fileStat), 0);
    ASSERT_NE(folderStat.st_dev, fileStat.st_dev) << "the overlay translates devices here; nothing to show";

    EXPECT_FALSE(platform::remover()->isMountPoint(cache + "/old.log"));
    auto r = run({"npm-cache"});
    EXPECT_EQ(r.cleaned, std::vector<std::string>{"npm-cache"});
    EXPECT_TRUE(r.errors.empty()) << ::testing::PrintToString(r.errors);
    EXPECT_TRUE(fs::is_empty(cache));
}

// Sizes come from the file system the path lies on: what is mounted inside adds nothing, and a
// path that is itself a mount point counts nothing, in both ways of measuring.
TEST_F(CleanupAndMounts, PreviewSizesCountOneFileSystem) {
    DiskReport::setDuProgram("/usr/bin/du");
    if (!fs::exists("/usr/bin/du")) {
        GTEST_SKIP() << "no /usr/bin/du";
    }
    file(cache + "/small", "x");
    tmpfsWithFile(cache + "/m1", "big");
    std::ofstream(cache + "/m1/big") << std::string(4 << 20, 'x');
    tmpfsWithFile(home + "/mounted-log-folder", "big");
    std::ofstream(home + "/mounted-log-folder/big") << std::string(4 << 20, 'x');

    std::vector<Cleanup::Item> items(3);
    items[0].paths = {cache};
    items[1].paths = {home + "/mounted-log-folder"};
    for (int i = 0; i < 51; ++i) { // measured path by path from metadata
        std::string log = home + "/logs/" + std::to_string(i) + ".log";
        file(log, "x");
        items[2].paths.push_back(log);
    }
    items[2].paths.back() = home + "/mounted-log-folder";
    Cleanup::measure(items, 20);

    ASSERT_TRUE(items[0].bytes);
    EXPECT_LT(*items[0].bytes, 1 << 20) << "the tmpfs inside was counted";
    EXPECT_FALSE(items[1].bytes) << "a path that is a mount point gives no size";
    ASSERT_TRUE(items[2].bytes);
    EXPECT_LT(*items[2].bytes, 1 << 20) << "the mounted folder among the logs was counted";
}

} // namespace
