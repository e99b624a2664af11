/*
 * Checks DiskUsage::advise, which turns a scanned tree and its big files into advice items, and
 * DiskUsage::changes, which finds where a tree grew. The advice tests pin the size floors and when
 * advise looks into a folder or advises it whole. They also cover how it splits a folder's own
 * files from advised folders inside, the cap on applications, which big files are offered, and the
 * order by safety and then size under a limit. The growth tests give nodes recent bytes as their
 * fourth argument, or pass earlier sizes, and check at which level the growth is named.
 */
#include "TreeBuilders.hpp"
#include "core/disk/DiskAdvice.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test;
using DiskUsage::Node;
using DiskUsage::Safety;

namespace {

const std::string H = "/home/o";

// Puts the children under a root "/" whose size is their sum.
DiskUsage::Report reportOf(std::vector<Node> children, std::vector<DiskUsage::BigFile> big = {}) {
    DiskUsage::Report r;
    r.volume.path = "/";
    int64_t total = 0;
    for (const auto& c : children) {
        total += c.bytes;
    }
    r.root = node("/", total, std::move(children));
    r.bigFiles = std::move(big);
    return r;
}

// Reduces advice to path and size pairs so a whole list compares in one check; limit caps the list
// length.
std::vector<std::pair<std::string, int64_t>> advised(const DiskUsage::Report& r, size_t limit = 30) {
    std::vector<std::pair<std::string, int64_t>> out;
    for (const auto& a : DiskUsage::advise(r, H, limit)) {
        out.emplace_back(a.path, a.bytes);
    }
    return out;
}

using Advised = std::vector<std::pair<std::string, int64_t>>;

} // namespace

TEST(DiskAdviceRules, OwnFilesAreAdvisedByWhatRemainsBesideAdvisedFolders) {
    // 350 MiB of build folder inside leaves 50 MiB: not enough for advice of its own.
    auto explained = reportOf(
        {node(H, 400 * MiB, {node(H + "/Stuff", 400 * MiB, {node(H + "/Stuff/node_modules", 350 * MiB)})})});
    // Stuff is not advised for what remains: 400 - 350 = 50 MiB.
    EXPECT_EQ(advised(explained), (Advised{{H + "/Stuff/node_modules", 350 * MiB}}));
    // Children too small to advise: the folder is advised whole.
    auto whole =
        reportOf({node(H, 400 * MiB, {node(H + "/Stuff", 400 * MiB, {node(H + "/Stuff/a", 50 * MiB)})})});
    // Its only child, 50 MiB, is under the 300 MiB floor checked below, so Stuff itself is advised
    // at 400 MiB.
    EXPECT_EQ(advised(whole), (Advised{{H + "/Stuff", 400 * MiB}}));
    // Two levels below home a folder of own files is only looked into, never advised itself.
    auto deep = reportOf({node(
        H, 2 * GiB,
        {node(H + "/Projects", 2 * GiB,
              {node(H + "/Projects/Big", 2 * GiB, {node(H + "/Projects/Big/node_modules", 500 * MiB)})})})});
    // Projects carries the 1.5 GiB left beside the advised node_modules, and it comes second
    // though larger, since safe items come before review ones.
    EXPECT_EQ(advised(deep), (Advised{{H + "/Projects/Big/node_modules", 500 * MiB},
                                      {H + "/Projects", 2 * GiB - 500 * MiB}}));
}

TEST(DiskAdviceRules, SizeFloorOfAdvisedFolders) {
    // 314572800 bytes is 300 MiB: a folder of exactly that is advised, and one a byte smaller is
    // not.
    EXPECT_EQ(advised(reportOf({node(H, GiB, {node(H + "/.npm", 314572800)})})),
              (Advised{{H + "/.npm", 314572800}}));
    EXPECT_TRUE(advised(reportOf({node(H, GiB, {node(H + "/.npm", 314572799)})})).empty());
    Node locked = node(H + "/.npm", GiB);
    locked.lock = DiskUsage::Lock::noAccess;
    // A locked folder gets no advice whatever its size.
    EXPECT_TRUE(advised(reportOf({node(H, GiB, {locked})})).empty());
}

TEST(DiskAdviceRules, ApplicationsAreLookedIntoAndAtMostEightOffered) {
    auto utilities = reportOf(
        {node("/Applications", 2 * GiB,
              {node("/Applications/Utilities", 2 * GiB, {node("/Applications/Utilities/Tool.app", GiB)})})});
    // Utilities is looked into, so Tool.app is offered with an Uninstall action that carries its
    // own path.
    auto list = DiskUsage::advise(utilities, H, 30);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "/Applications/Utilities/Tool.app");
    EXPECT_EQ(list[0].kind.action,
              DiskUsage::Action{DiskUsage::Actions::Uninstall{"/Applications/Utilities/Tool.app"}});

    std::vector<Node> apps;
    for (int i = 0; i < 10; ++i) {
        // Sizes fall from 2000 MiB for App0 to 1100 MiB for App9.
        apps.push_back(node("/Applications/App" + std::to_string(i) + ".app", (20 - i) * 100 * MiB));
    }
    auto ten = reportOf({node("/Applications", 20 * GiB, apps)});
    Advised expected;
    for (int i = 0; i < 8; ++i) {
        expected.emplace_back("/Applications/App" + std::to_string(i) + ".app", (20 - i) * 100 * MiB);
    }
    // Only the eight largest, App0 to App7, in order of size.
    EXPECT_EQ(advised(ten), expected);
}

TEST(DiskAdviceRules, BigFilesOnlyOutsideAdvisedFoldersAndNeverKept) {
    auto r = reportOf({node(H, 10 * GiB, {node(H + "/.npm", 6 * GiB)})},
                      {{H + "/.npm/blob", 5 * GiB, {}},
                       {H + "/Movies/a.mov", 5 * GiB, {}},
                       {H + "/Pictures/x.photoslibrary", 3 * GiB, {}},
                       {H + "/Movies/b.mov", GiB, {}},
                       {H + "/Movies/c.mov", 900 * MiB, {}}});
    // The blob lies inside the advised .npm, and the photo library is not offered; of the movies,
    // 1 GiB is offered and 900 MiB is not, so the big-file floor lies between the two.
    EXPECT_EQ(advised(r),
              (Advised{{H + "/.npm", 6 * GiB}, {H + "/Movies/a.mov", 5 * GiB}, {H + "/Movies/b.mov", GiB}}));
    // The item's name is the file name, not its path.
    EXPECT_EQ(DiskUsage::advise(r, H, 30)[1].name, "a.mov");
}

TEST(DiskAdviceRules, OrderBySafetyThenSizeAndTheLimit) {
    // 20 safe build folders, 10 folders of own files, 10 of kept app data: 40 candidates.
    std::vector<Node> projects;
    int64_t code = 0;
    for (int i = 0; i < 20; ++i) {
        std::string p = H + "/Code/p" + std::to_string(i);
        // Each project is wholly its node_modules, so nothing is left to advise the project itself
        // for.
        projects.push_back(node(p, (400 + i) * MiB, {node(p + "/node_modules", (400 + i) * MiB)}));
        code += (400 + i) * MiB;
    }
    std::vector<Node> appData;
    for (int i = 0; i < 10; ++i) {
        appData.push_back(node(H + "/Library/Application Support/app" + std::to_string(i), (900 + i) * MiB));
    }
    std::vector<Node> top{
        node(H + "/Code", code, projects),
        node(H + "/Library", 20 * GiB, {node(H + "/Library/Application Support", 20 * GiB, appData)})};
    for (int i = 0; i < 10; ++i) {
        top.push_back(node(H + "/Big" + std::to_string(i), (500 + i) * MiB));
    }
    // 20 safe, 10 review and 10 keep items all fit a limit of 100.
    EXPECT_EQ(DiskUsage::advise(reportOf({node(H, 60 * GiB, top)}), H, 100).size(), 40u);
    auto list = DiskUsage::advise(reportOf({node(H, 60 * GiB, top)}), H, 30);
    ASSERT_EQ(list.size(), 30u);
    // Safe items come first, largest first: 419 MiB down to 400 MiB.
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(list[i].kind.safety, Safety::safe);
        EXPECT_EQ(list[i].bytes, int64_t(419 - i) * MiB);
    }
    // Then come the review folders, from 509 MiB down; the keep items are cut by the limit even
    // though each is 900 MiB or more.
    for (size_t i = 20; i < 30; ++i) {
        EXPECT_EQ(list[i].kind.safety, Safety::review) << "all review before any keep";
        EXPECT_EQ(list[i].bytes, int64_t(509 - (i - 20)) * MiB);
    }
}

TEST(DiskAdviceRules, GrowthRulesLookWhereTheGrowthHappened) {
    const std::string x = H + "/Library/Developer/Xcode";
    // Gives DerivedData and Archives recent bytes a and b, and gives a + b + rest to each
    // ancestor, so every level up to "/" shows the same growth.
    auto tree = [&](int64_t a, int64_t b, int64_t rest) {
        return node(
            "/", 0,
            {node(
                H, 0,
                {node(H + "/Library", 0,
                      {node(H + "/Library/Developer", 0,
                            {node(x, 0, {node(x + "/DerivedData", 0, {}, a), node(x + "/Archives", 0, {}, b)},
                                  a + b + rest)},
                            a + b + rest)},
                      a + b + rest)},
                a + b + rest)});
    };
    auto growth = [&](const Node& root) {
        Advised out;
        // With no earlier sizes, recent bytes count as growth; 500 MiB is the least growth named
        // and 12 the most entries.
        for (const auto& c : DiskUsage::changes(root, std::nullopt, 500 * MiB, 12, H)) {
            out.emplace_back(c.path, c.bytes);
        }
        return out;
    };
    // DerivedData gives 550 of the 600 MiB and reaches 500 MiB on its own, so the growth is named
    // there rather than at Xcode or above.
    EXPECT_EQ(growth(tree(550 * MiB, 0, 50 * MiB)), (Advised{{x + "/DerivedData", 550 * MiB}}));
    EXPECT_EQ(growth(tree(400 * MiB, 200 * MiB, 0)), (Advised{{x, 600 * MiB}}))
        << "the 400 MiB kid explains 67 % but reaches no 500 MiB";
    EXPECT_EQ(growth(tree(512 * MiB, 0, 512 * MiB)), (Advised{{x, 1024 * MiB}})) << "kids explain only half";
    // 200 MiB in all stays under 500 MiB.
    EXPECT_TRUE(growth(tree(100 * MiB, 100 * MiB, 0)).empty());
}

TEST(DiskAdviceRules, GrowthAgainstAnEarlierSnapshot) {
    Node root = node(
        "/", 0,
        {node(H, 10 * GiB, {node(H + "/Movies", 3 * GiB), node(H + "/New", GiB), node(H + "/Shrunk", GiB)})});
    // Earlier, home was 9 GiB, Movies 2 GiB and Shrunk 3 GiB, and New was absent.
    DiskUsage::Sizes earlier{{H, 9 * GiB}, {H + "/Movies", 2 * GiB}, {H + "/Shrunk", 3 * GiB}};
    auto list = DiskUsage::changes(root, earlier, 500 * MiB, 12, H);
    Advised got;
    for (const auto& c : list) {
        got.emplace_back(c.path, c.bytes);
    }
    // Movies grew by 1 GiB; Shrunk lost 2 GiB and is left out.
    EXPECT_EQ(got, (Advised{{H + "/Movies", GiB}, {H + "/New", GiB}})) << "a new folder counts whole";

    std::vector<Node> many;
    for (int i = 0; i < 15; ++i) {
        // The folders get 600 to 614 MiB of recent growth each.
        many.push_back(node("/data/f" + std::to_string(i), 0, {}, (600 + i) * MiB));
    }
    auto twelve =
        DiskUsage::changes(node("/", 0, {node("/data", 0, many, 0)}), std::nullopt, 500 * MiB, 12, H);
    EXPECT_TRUE(twelve.empty()) << "/data itself did not grow by its recent bytes";
    // Straight under the root, each folder's growth is its own: the 12 largest are kept, from f14
    // (614 MiB) down to f3.
    auto direct = DiskUsage::changes(node("/", 0, many), std::nullopt, 500 * MiB, 12, H);
    ASSERT_EQ(direct.size(), 12u);
    EXPECT_EQ(direct.front().path, "/data/f14");
    EXPECT_EQ(direct.back().path, "/data/f3");
}
