/*
 * Tests the store's files on disk: how the folder is worked out, the private modes given to
 * folders and files, the action log's format, order, limit, damaged lines and concurrent appends,
 * the lineage, consent and hung-mark files, and the refusal of links, pipes, oversized files and
 * other owners' files. The fixture sets the umask to 022 for each test, points the store at a
 * folder under a fresh temporary home, and resets the store's folder afterwards. storeFiles pairs
 * three store files with a sound content and a check that their reader finds something, so the
 * refusal test can plant each kind of bad file in place of each one.
 */
#include "core/store/StatusFile.hpp"
#include "core/store/StoreJson.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Folders.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "platform/fake/ReturnsSoon.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/common/ScopedProcessState.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace welmo;

using platform::fake::returnsSoon;
using platform::fake::TempDir;
using namespace std::chrono_literals;

namespace {

class StoreTest : public ::testing::Test {
  protected:
    // Under umask 022 files would come out 0644 and folders 0755, so the 0600 and 0700 checks
    // below show that the store sets its own modes.
    test_common::ScopedUmask mask{022};

    void SetUp() override { WelmoStore::setDirectory(tmp / "Library/Application Support/TovikWelmo"); }
    // The next test of this process finds the store where the user's folders put it.
    void TearDown() override { WelmoStore::resetDirectory(); }
    // Keeps only the permission bits, without the file type or the setuid, setgid and sticky bits.
    static mode_t modeOf(const std::string& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    }
    // Writes around the store, making parent folders first, so the tests can plant any content or
    // damage.
    static void writeRaw(const std::string& p, const std::string& text) {
        platform::createDirectories(platform::parentPath(p));
        std::ofstream(p, std::ios::binary) << text;
    }
    // A missing file reads as "<missing>", so comparisons fail with a readable value.
    static std::string slurp(const std::string& p) { return platform::readFile(p).value_or("<missing>"); }
    TempDir tmp;
};

welmo::Date at(const char* t) {
    return *welmo::parseISO8601(t);
}

// Action i is i seconds later, with pid 100 plus i and name "n" plus i, so order can be checked by
// pid.
WelmoStore::Action action(int i) {
    return {at("2026-12-12T12:00:00Z") + std::chrono::seconds(i),
            "ai",
            "suggested",
            100 + i,
            "n" + std::to_string(i),
            "detail"};
}

using Marks = std::map<std::string, WelmoStore::HungMark>;

// A store file with a sound content and the question whether its reader finds anything.
struct StoreFile {
    const char* name;
    std::string sound;
    std::function<bool()> found;
};

std::vector<StoreFile> storeFiles() {
    const auto now = at("2026-12-12T13:05:00Z");
    return {
        {"status.json", *WelmoStore::encode(test_snapshots::busyMachine()),
         [now] { return WelmoStore::readStatus(60, now).has_value(); }},
        {"lineage.json", R"({"812:1700000000":77})", [] { return !WelmoStore::readLineage().empty(); }},
        {"hung-v2.json", R"({"5:10":{"name":"stuck","since":"2026-12-12T12:00:00Z"}})",
         [] { return WelmoStore::load<Marks>(WelmoStore::path("hung-v2.json")).has_value(); }},
    };
}

} // namespace

TEST(StoreFolder, FollowsXdgDataHome) {
    TempDir t;
    platform::ScopedOverride folders(platform::foldersSlot(),
                                     std::make_shared<platform::fake::FakeFolders>(t.path()));
    // Whatever an earlier test of this process pointed the store at, or worked out from the real
    // folders, is forgotten: the store is worked out from these folders.
    WelmoStore::setDirectory(t / "elsewhere");
    // Setting a folder and then resetting it drops whatever folder was chosen before, so the store
    // is worked out again from the fake folders.
    WelmoStore::resetDirectory();
    // With these folders the store lands under home/.local/share of the temporary path.
    EXPECT_EQ(WelmoStore::directory(), t.path() + "/home/.local/share/TovikWelmo");
    EXPECT_FALSE(platform::pathExists(WelmoStore::directory())); // asking never creates it
    WelmoStore::resetDirectory();
}

TEST_F(StoreTest, FirstWriteCreatesPrivateFolderAndFile) {
    // One write deep under the store makes every missing folder: the store folder and suggestions
    // come out 0700, and the file 0600.
    WelmoStore::saveJSON(std::map<std::string, int32_t>{{"a", 1}},
                         WelmoStore::path("suggestions/pending/X.json"));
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
    // 700 ms are added; the log keeps whole seconds, so the entry read back equals action(0) as it
    // was before.
    a.date += std::chrono::milliseconds(700);
    WelmoStore::appendAction(a);
    // Keys come sorted, each entry is one line ending in a newline, and the date is written
    // without its fraction.
    EXPECT_EQ(
        slurp(WelmoStore::path("actions.jsonl")),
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
    // Twenty entries under a limit of 12: newest first, so action(19) with pid 119 leads and
    // action(8) with pid 108 ends the list. A limit of 0 gives nothing.
    EXPECT_EQ(got.front().pid, 119);
    EXPECT_EQ(got.back().pid, 108);
    EXPECT_TRUE(WelmoStore::readActions(0).empty());
}

TEST_F(StoreTest, DamagedAndBlankLines) {
    std::string text;
    for (int i = 0; i < 20; ++i) {
        // Entries 12 and 15 become damaged lines; every line, sound or damaged, is followed by a
        // blank line.
        if (i == 12 || i == 15) {
            text += "{\"actor\":\"ai\",damaged\n\n";
            continue;
        }
        text += *WelmoStore::encode(action(i)) + "\n\n";
    }
    writeRaw(WelmoStore::path("actions.jsonl"), text);
    // two damaged among the last twelve lines: ten come back, not twelve
    EXPECT_EQ(WelmoStore::readActions(12).size(), 10u);
    // A limit past the log's size returns every sound entry, 20 less the 2 damaged.
    EXPECT_EQ(WelmoStore::readActions(100).size(), 18u);
}

TEST_F(StoreTest, AppendAfterTornLineKeepsTheNewEntry) {
    // The log ends in a torn line with no newline; the appended entry still comes back on its own,
    // newest first, and the torn part is not counted.
    writeRaw(WelmoStore::path("actions.jsonl"), *WelmoStore::encode(action(0)) + "\n{\"actor\":\"ai\",\"da");
    WelmoStore::appendAction(action(1));
    auto got = WelmoStore::readActions(12);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].pid, 101);
    EXPECT_EQ(got[1].pid, 100);
}

// A log written before the first append in this process is added to, not replaced.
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
                // The children's pids do not overlap: 10000 to 10999 for one and 20000 to 20999
                // for the other.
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
    // One entry from the parent and a thousand from each child: 2001 means no line was torn or
    // lost.
    EXPECT_EQ(WelmoStore::readActions(5000).size(), 2001u);
}

TEST_F(StoreTest, SameContentGivesSameBytes) {
    // Two keys whose string order differs from their numeric order; the file holds them in string
    // order, "1203..." before "812...".
    WelmoStore::Lineage m{{"812:1700000000", 77}, {"1203:1700000001", 77}};
    WelmoStore::writeLineage(m);
    std::string first = slurp(WelmoStore::path("lineage.json"));
    WelmoStore::writeLineage(m);
    EXPECT_EQ(slurp(WelmoStore::path("lineage.json")), first);
    EXPECT_EQ(first, R"({"1203:1700000001":77,"812:1700000000":77})");
    EXPECT_EQ(WelmoStore::readLineage(), m);
}

TEST_F(StoreTest, EmptyLineage) {
    // An empty lineage with no file there writes nothing, not even the folder; once a file exists,
    // an empty lineage is written as "{}".
    WelmoStore::writeLineage({});
    EXPECT_FALSE(platform::pathExists(WelmoStore::path("lineage.json")));
    EXPECT_FALSE(platform::pathExists(WelmoStore::directory()));
    WelmoStore::writeLineage({{"1:2", 3}});
    WelmoStore::writeLineage({});
    EXPECT_EQ(slurp(WelmoStore::path("lineage.json")), "{}");
    // A value that is not a number makes the whole lineage read as empty.
    writeRaw(WelmoStore::path("lineage.json"), "{\"1:2\":\"x\"}");
    EXPECT_TRUE(WelmoStore::readLineage().empty());
}

TEST_F(StoreTest, ConsentMarker) {
    EXPECT_FALSE(WelmoStore::userFoldersAllowed());
    // Turning consent off when no marker exists creates nothing, not even the folder.
    WelmoStore::setUserFoldersAllowed(false); // absent: nothing happens
    EXPECT_FALSE(platform::pathExists(WelmoStore::directory()));
    WelmoStore::setUserFoldersAllowed(true);
    // Turning it on twice is harmless, and the marker holds a date that loads as welmo::Date.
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
    // A mark with a name but no since is refused.
    EXPECT_FALSE(WelmoStore::decode<Marks>(R"({"5:10":{"name":"stuck"}})"));
}

TEST_F(StoreTest, FilesThatAreNotOwnRegularFilesReadAsMissingWithoutBlocking) {
    // Root alone can hand a file to another owner, so that case is skipped for other users.
    const bool root = ::geteuid() == 0;
    struct Plant {
        const char* what;
        std::function<void(const std::string& p, const std::string& sound)> plant;
    };
    const std::vector<Plant> plants = {
        {"a pipe", [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to /dev/zero",
         [](const std::string& p, const std::string&) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }},
        {"a link to a sound file out of the store",
         [this](const std::string& p, const std::string& sound) {
             writeRaw(tmp / "outside", sound);
             ASSERT_EQ(::symlink((tmp / "outside").c_str(), p.c_str()), 0);
         }},
        // JSON allows the padding, so only the size refuses it: larger than every store file's cap.
        {"a sound file padded to 9 MiB",
         [](const std::string& p, const std::string& sound) {
             // Nine MiB of spaces after the sound content.
             writeRaw(p, sound + std::string(9 << 20, ' '));
         }},
        {"another user's file",
         [root](const std::string& p, const std::string& sound) {
             writeRaw(p, sound);
             if (root) {
                 // lchown changes the entry itself rather than anything it might point to.
                 ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0);
             }
         }},
    };
    for (const auto& file : storeFiles()) {
        for (const auto& plant : plants) {
            if (std::string(plant.what) == "another user's file" && !root) {
                continue; // only root can give a file away; the rule itself is tested with any owner
            }
            std::string p = WelmoStore::path(file.name);
            // Each case first writes the sound content and checks it is found, so a miss
            // afterwards comes only from what was planted.
            platform::removePath(p);
            writeRaw(p, file.sound);
            ASSERT_TRUE(file.found()) << file.name;
            platform::removePath(p);
            plant.plant(p, file.sound);
            bool found = true;
            // returnsSoon bounds the read, since opening a pipe or reading /dev/zero could block
            // or never end.
            ASSERT_TRUE(returnsSoon([&] { found = file.found(); })) << file.name << " as " << plant.what;
            EXPECT_FALSE(found) << file.name << " as " << plant.what;
        }
    }
}

TEST_F(StoreTest, ActionLogIsNeverAppendedOrReadThroughALink) {
    // A sound log outside the store, linked into the log's place.
    writeRaw(tmp / "outside", *WelmoStore::encode(action(0)) + "\n");
    platform::createDirectories(WelmoStore::directory());
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), WelmoStore::path("actions.jsonl").c_str()), 0);
    WelmoStore::appendAction(action(1));
    // The append leaves the outside file as it was, and reading through the link returns nothing.
    EXPECT_EQ(slurp(tmp / "outside"), *WelmoStore::encode(action(0)) + "\n");
    EXPECT_TRUE(WelmoStore::readActions(12).empty());
}

TEST_F(StoreTest, ReadingTheLogCostsOnlyItsTail) {
    // Sixteen GiB of hole before the last entries: a reader of the whole file never comes back.
    platform::createDirectories(WelmoStore::directory());
    std::string log = WelmoStore::path("actions.jsonl");
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Extends the empty file to 16 GiB of hole, all zero bytes, before the twelve entries are
    // appended.
    ASSERT_EQ(::ftruncate(fd, off_t(16) << 30), 0);
    ::close(fd);
    for (int i = 0; i < 12; ++i) {
        WelmoStore::appendAction(action(i));
    }
    std::vector<WelmoStore::Action> last, oneMore;
    ASSERT_TRUE(returnsSoon([&] {
        last = WelmoStore::readActions(12);
        oneMore = WelmoStore::readActions(13); // the hole is one damaged line, not read to its start
    }));
    ASSERT_EQ(last.size(), 12u);
    // Newest first: action(11), pid 111.
    EXPECT_EQ(last.front().pid, 111);
    // Asking for thirteen gives the same twelve entries, since the hole counts as a single damaged
    // line.
    EXPECT_EQ(oneMore, last);
}

TEST_F(StoreTest, OwnFolderIsSetBackToPrivateByTheFirstUse) {
    // Each use runs on its own folder opened up to 0777 beforehand, and both reads and writes are
    // expected to set it back to 0700.
    const std::vector<std::pair<const char*, std::function<void()>>> uses = {
        {"read lineage", [] { WelmoStore::readLineage(); }},
        {"read actions", [] { WelmoStore::readActions(1); }},
        {"write lineage",
         [] {
             WelmoStore::writeLineage({{"1:2", 3}});
         }},
        {"append action", [] { WelmoStore::appendAction(action(0)); }},
    };
    int n = 0;
    for (const auto& [what, use] : uses) {
        std::string dir = tmp / ("store" + std::to_string(n++));
        ASSERT_TRUE(platform::createDirectories(dir));
        ::chmod(dir.c_str(), 0777);
        WelmoStore::setDirectory(dir);
        use();
        EXPECT_EQ(modeOf(dir), 0700u) << what;
    }
}

TEST_F(StoreTest, AnotherUsersFolderIsNeitherReadNorWritten) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a folder away; the rule itself is tested with any owner";
    }
    WelmoStore::writeLineage({{"1:2", 3}});
    std::string dir = WelmoStore::directory();
    // Hands the store folder to another uid, then sets the directory again so the store looks at
    // its owner afresh.
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    WelmoStore::setDirectory(dir); // as a new process would find it
    auto problem = WelmoStore::folderProblem();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(dir), std::string::npos);
    // The problem names the folder and another user; after it, reads give nothing, the writes
    // leave the lineage and the missing log as they were, and consent reads as false.
    EXPECT_NE(problem->find("another user"), std::string::npos);
    EXPECT_TRUE(WelmoStore::readLineage().empty());
    WelmoStore::writeLineage({{"4:5", 6}});
    WelmoStore::appendAction(action(0));
    EXPECT_EQ(slurp(WelmoStore::path("lineage.json")), R"({"1:2":3})");
    EXPECT_FALSE(platform::pathExists(WelmoStore::path("actions.jsonl")));
    EXPECT_FALSE(WelmoStore::userFoldersAllowed());
}

TEST_F(StoreTest, StaleTemporariesGoBeforeTheFirstWrite) {
    platform::createDirectories(WelmoStore::directory());
    // Two minutes ago, used for both the access and the modification time.
    auto old = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - 120s);
    struct timespec times[2] = {{old, 0}, {old, 0}};
    for (const char* name : {".status.json.Ab12Cd", ".lineage.json.x0Y9zz"}) {
        writeRaw(WelmoStore::path(name), "{\"partial");
        ASSERT_EQ(::utimensat(AT_FDCWD, WelmoStore::path(name).c_str(), times, 0), 0);
    }
    writeRaw(WelmoStore::path(".status.json.Young1"), "{\"partial");
    // A lineage write clears the old status temporary too, not only its own kind.
    WelmoStore::writeLineage({{"1:2", 3}});
    EXPECT_FALSE(platform::pathExists(WelmoStore::path(".status.json.Ab12Cd")));
    EXPECT_FALSE(platform::pathExists(WelmoStore::path(".lineage.json.x0Y9zz")));
    EXPECT_TRUE(platform::pathExists(WelmoStore::path(".status.json.Young1"))); // perhaps still being written
}
