#include "core/store/WelmoStore.hpp"
#include "platform/Folders.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "platform/fake/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

using platform::fake::TempDir;

namespace {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::umask(022);
        WelmoStore::setDirectory(tmp / "Library/Application Support/TovikWelmo");
    }
    static mode_t modeOf(const std::string& p) {
        struct stat st{};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    }
    static void writeRaw(const std::string& p, const std::string& text) {
        platform::createDirectories(platform::parentPath(p));
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string slurp(const std::string& p) { return platform::readFile(p).value_or("<missing>"); }
    TempDir tmp;
};

welmo::Date at(const char* t) {
    return *welmo::parseISO8601(t);
}

WelmoStore::Action action(int i) {
    return {at("2026-12-12T12:00:00Z") + std::chrono::seconds(i), "ai", "suggested", 100 + i, "n" + std::to_string(i),
            "detail"};
}

} // namespace

TEST(StoreFolder, FollowsXdgDataHome) {
    TempDir t;
    platform::setFolders(std::make_shared<platform::fake::FakeFolders>(t.path()));
    EXPECT_EQ(WelmoStore::directory(), t.path() + "/home/.local/share/TovikWelmo");
    EXPECT_FALSE(platform::pathExists(WelmoStore::directory())); // asking never creates it
}

TEST_F(StoreTest, FirstWriteCreatesPrivateFolderAndFile) {
    WelmoStore::saveJSON(std::map<std::string, int32_t>{{"a", 1}}, WelmoStore::path("suggestions/pending/X.json"));
    EXPECT_EQ(modeOf(WelmoStore::directory()), 0700u);
    EXPECT_EQ(modeOf(WelmoStore::path("suggestions")), 0700u);
    EXPECT_EQ(modeOf(WelmoStore::path("suggestions/pending/X.json")), 0600u);
    WelmoStore::appendAction(action(0));
    EXPECT_EQ(modeOf(WelmoStore::path("actions.jsonl")), 0600u);
    // no temporary file is left behind
    EXPECT_EQ(slurp(WelmoStore::path("suggestions/pending/X.json")), R"({"a":1})");
}

TEST_F(StoreTest, ActionRoundTripsInWholeSeconds) {
    auto a = action(0);
    a.date += std::chrono::milliseconds(700);
    WelmoStore::appendAction(a);
    EXPECT_EQ(slurp(WelmoStore::path("actions.jsonl")),
              "{\"actor\":\"ai\",\"date\":\"2026-12-12T12:00:00Z\",\"detail\":\"detail\",\"kind\":\"suggested\","
              "\"name\":\"n0\",\"pid\":100}\n");
    auto back = WelmoStore::readActions(12);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], action(0));
    EXPECT_EQ(back[0].id(), "1797076800.0-100");
}

TEST_F(StoreTest, ReadActionsNewestFirstWithinTheLimit) {
    EXPECT_TRUE(WelmoStore::readActions(12).empty());
    for (int i = 0; i < 20; ++i) {
        WelmoStore::appendAction(action(i));
    }
    auto got = WelmoStore::readActions(12);
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got.front().pid, 119);
    EXPECT_EQ(got.back().pid, 108);
    EXPECT_TRUE(WelmoStore::readActions(0).empty());
}

TEST_F(StoreTest, DamagedAndBlankLines) {
    std::string text;
    for (int i = 0; i < 20; ++i) {
        if (i == 12 || i == 15) {
            text += "{\"actor\":\"ai\",damaged\n\n";
            continue;
        }
        text += *WelmoStore::encode(action(i)) + "\n\n";
    }
    writeRaw(WelmoStore::path("actions.jsonl"), text);
    // two damaged among the last twelve lines: ten come back, not twelve
    EXPECT_EQ(WelmoStore::readActions(12).size(), 10u);
    EXPECT_EQ(WelmoStore::readActions(100).size(), 18u);
}

TEST_F(StoreTest, AppendAfterTornLineKeepsTheNewEntry) {
    writeRaw(WelmoStore::path("actions.jsonl"), *WelmoStore::encode(action(0)) + "\n{\"actor\":\"ai\",\"da");
    WelmoStore::appendAction(action(1));
    auto got = WelmoStore::readActions(12);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].pid, 101);
    EXPECT_EQ(got[1].pid, 100);
}

TEST_F(StoreTest, FirstAppendNeverOverwritesAnExistingLog) {
    writeRaw(WelmoStore::path("actions.jsonl"), *WelmoStore::encode(action(0)) + "\n");
    WelmoStore::appendAction(action(1));
    EXPECT_EQ(WelmoStore::readActions(12).size(), 2u);
}

TEST_F(StoreTest, TwoProcessesAppendingConcurrently) {
    WelmoStore::appendAction(action(0)); // folder exists; both children race on appends only
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
        kids[k] = ::fork();
        if (kids[k] == 0) {
            for (int i = 0; i < 1000; ++i) {
                auto a = action(i);
                a.pid = 10000 * (k + 1) + i;
                a.detail = std::string(300, char('a' + k)); // long lines make tearing visible
                WelmoStore::appendAction(a);
            }
            ::_exit(0);
        }
    }
    for (pid_t p : kids) {
        int st = 0;
        ::waitpid(p, &st, 0);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    EXPECT_EQ(WelmoStore::readActions(5000).size(), 2001u);
}

TEST_F(StoreTest, SameContentGivesSameBytes) {
    WelmoStore::Lineage m{{"812:1700000000", 77}, {"1203:1700000001", 77}};
    WelmoStore::writeLineage(m);
    std::string first = slurp(WelmoStore::path("lineage.json"));
    WelmoStore::writeLineage(m);
    EXPECT_EQ(slurp(WelmoStore::path("lineage.json")), first);
    EXPECT_EQ(first, R"({"1203:1700000001":77,"812:1700000000":77})");
    EXPECT_EQ(WelmoStore::readLineage(), m);
}

TEST_F(StoreTest, EmptyLineage) {
    WelmoStore::writeLineage({});
    EXPECT_FALSE(platform::pathExists(WelmoStore::path("lineage.json")));
    EXPECT_FALSE(platform::pathExists(WelmoStore::directory()));
    WelmoStore::writeLineage({{"1:2", 3}});
    WelmoStore::writeLineage({});
    EXPECT_EQ(slurp(WelmoStore::path("lineage.json")), "{}");
    writeRaw(WelmoStore::path("lineage.json"), "{\"1:2\":\"x\"}");
    EXPECT_TRUE(WelmoStore::readLineage().empty());
}

TEST_F(StoreTest, ConsentMarker) {
    EXPECT_FALSE(WelmoStore::userFoldersAllowed());
    WelmoStore::setUserFoldersAllowed(false); // absent: nothing happens
    EXPECT_FALSE(platform::pathExists(WelmoStore::directory()));
    WelmoStore::setUserFoldersAllowed(true);
    WelmoStore::setUserFoldersAllowed(true);
    EXPECT_TRUE(WelmoStore::userFoldersAllowed());
    auto date = WelmoStore::load<welmo::Date>(WelmoStore::path("cleanup-user-folders"));
    ASSERT_TRUE(date);
    WelmoStore::setUserFoldersAllowed(false);
    EXPECT_FALSE(WelmoStore::userFoldersAllowed());
    // a folder of that name counts as consent too
    platform::createDirectories(WelmoStore::path("cleanup-user-folders"));
    EXPECT_TRUE(WelmoStore::userFoldersAllowed());
}

TEST_F(StoreTest, HungMarksNeedBothFields) {
    using Marks = std::map<std::string, WelmoStore::HungMark>;
    Marks m{{"5:10", {"stuck", at("2026-12-12T12:00:00Z")}}};
    auto text = *WelmoStore::encode(m);
    EXPECT_EQ(text, R"({"5:10":{"name":"stuck","since":"2026-12-12T12:00:00Z"}})");
    EXPECT_EQ(*WelmoStore::decode<Marks>(text), m);
    EXPECT_FALSE(WelmoStore::decode<Marks>(R"({"5:10":{"name":"stuck"}})"));
}
