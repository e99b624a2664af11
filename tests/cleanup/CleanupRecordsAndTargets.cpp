/*
 * Tests that need no fixture. WelmoStore encodes and decodes Cleanup::Item and Cleanup::Result as
 * JSON. The fixed target table has its ids, recommendation and removal kind. makeItem picks a busy
 * reason; expand handles "~"; and logDetail formats the text that goes into the action log.
 */
#include "core/disk/Cleanup.hpp"
#include "core/store/StoreJson.hpp"

#include <gtest/gtest.h>

using namespace welmo;

namespace {

// An item with no size and no skip reason, so the optional keys stay unset. Its path is only a
// string and is never touched on disk.
Cleanup::Item plainItem() {
    Cleanup::Item i;
    i.id = "npm-cache";
    i.title = "npm cache";
    i.titleRu = "Кэш npm";
    i.paths = {"/Users/o/.npm/_cacache"};
    i.removal = Cleanup::Removal::contents;
    i.after = "a";
    i.afterRu = "б";
    i.recommended = true;
    return i;
}

TEST(CleanupRecords, UnmeasuredItemLeavesOptionalKeysOut) {
    auto text = WelmoStore::encode(plainItem());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("\"bytes\""), std::string::npos);
    EXPECT_EQ(text->find("\"skipped"), std::string::npos);
    // Decoding what was encoded gives an equal item, so leaving the keys out still round-trips to
    // unset optionals.
    EXPECT_EQ(WelmoStore::decode<Cleanup::Item>(*text), plainItem());
}

TEST(CleanupRecords, RemovalIsOneOfFourExactTexts) {
    auto text = *WelmoStore::encode(plainItem());
    auto with = [&](const std::string& removal) {
        std::string t = text;
        // 10 is the length of "\"contents\"" with its quotes, so only the removal value is swapped
        // in the encoded text.
        t.replace(t.find("\"contents\""), 10, "\"" + removal + "\"");
        return WelmoStore::decode<Cleanup::Item>(t);
    };
    EXPECT_EQ(with("trash")->removal, Cleanup::Removal::trash);
    EXPECT_EQ(with("delete")->removal, Cleanup::Removal::delete_);
    // Decoding fails for a value in the wrong case and for an unknown word; no fallback kind is
    // chosen.
    EXPECT_FALSE(with("TRASH"));
    EXPECT_FALSE(with("shred"));
}

TEST(CleanupRecords, EmptyResultHasAllFourKeys) {
    // Empty containers and a zero are still written, in this key order.
    EXPECT_EQ(WelmoStore::encode(Cleanup::Result{}),
              R"({"cleaned":[],"errors":[],"freedBytes":0,"skipped":{}})");
}

TEST(CleanupTargets, IdsAndRecommendation) {
    const auto& ids = Cleanup::targetIDs();
    ASSERT_EQ(ids.size(), 11u);
    EXPECT_EQ(ids.front(), "xcode-derived-data");
    EXPECT_EQ(ids.back(), "huggingface-models");
    for (const auto& t : Cleanup::targets()) {
        // Every fixed target except huggingface-models is recommended; each one empties a single
        // folder.
        EXPECT_EQ(t.recommended, t.id != "huggingface-models") << t.id;
        EXPECT_EQ(t.removal, Cleanup::Removal::contents) << t.id;
        EXPECT_EQ(t.folders.size(), 1u) << t.id;
    }
    EXPECT_EQ(Cleanup::extraIDs().size(), 11u);
    EXPECT_EQ(Cleanup::extraIDs().back(), "old-tool-versions");
}

TEST(CleanupTargets, BusyProgramNamesTheFirstInTextOrder) {
    const auto& derived = Cleanup::targets().front();
    // Neither "bash" nor "Xcode" counts as busy for this target. makeItem also measures nothing,
    // so bytes stays unset.
    auto none = Cleanup::makeItem(derived, {"/p"}, {"bash", "Xcode"});
    EXPECT_FALSE(none.skipped);
    EXPECT_FALSE(none.skippedRu);
    EXPECT_FALSE(none.bytes);
    auto one = Cleanup::makeItem(derived, {"/p"}, {"xcodebuild"});
    EXPECT_EQ(one.skipped, "xcodebuild is running");
    EXPECT_EQ(one.skippedRu, "сейчас работает xcodebuild");
    auto two = Cleanup::makeItem(derived, {"/p"}, {"xcodebuild", "swift-build"});
    // Given both busy names, the reason names swift-build, and the item keeps its paths.
    EXPECT_EQ(two.skipped, "swift-build is running");
    EXPECT_EQ(two.paths, std::vector<std::string>{"/p"});
}

TEST(CleanupTargets, TildeIsTheHomeFolderOnlyInFront) {
    EXPECT_EQ(Cleanup::expand("~/.npm", "/home/o"), "/home/o/.npm");
    // A "~" inside a path is left as it is; only a leading "~" is expanded, including on its own.
    EXPECT_EQ(Cleanup::expand("/a/~/b", "/home/o"), "/a/~/b");
    EXPECT_EQ(Cleanup::expand("~", "/home/o"), "/home/o");
}

TEST(CleanupTargets, LogDetail) {
    auto item = plainItem();
    // With no size the figure is "?". The error count and the source are left out when they are
    // zero or empty.
    EXPECT_EQ(Cleanup::logDetail(item, 0, ""), "? GB \u00b7 contents \u00b7 1 path(s)");
    // 536870912 bytes is 2^29, which prints as "0.5 GB"; below, 1610612736 is 1.5 times 2^30.
    item.bytes = 536870912;
    EXPECT_EQ(Cleanup::logDetail(item, 12, "menu"),
              "0.5 GB \u00b7 contents \u00b7 1 path(s) \u00b7 12 error(s) \u00b7 menu");
    item.bytes = 1610612736;
    EXPECT_EQ(Cleanup::logDetail(item, 0, ""), "1.5 GB \u00b7 contents \u00b7 1 path(s)");
}

} // namespace
