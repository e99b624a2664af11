/*
 * Checks platform::watchFolders: given a root and folders below it, changed(i) tells whether
 * folder i changed since it was last asked, and asking clears the mark. The first look reports
 * every folder as changed. After that, only writes inside a watched folder, or the folder itself
 * appearing, going or being replaced, count. A table of cases prepares the root, starts the watch,
 * takes the first look, acts, and checks one look and then a quiet one. Further tests cover late
 * or replaced folders, links, an overflowing kernel queue, and a watch without an inotify
 * descriptor that falls back to looking again after a given time.
 */
#include "platform/Files.hpp"
#include "platform/FolderWatch.hpp"
#include "platform/fake/TempDir.hpp"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace welmo;

namespace {

// The watched folders of every case: two mailboxes' pending folders below the root.
const std::vector<std::string> kFolders = {"a/pending", "b/pending"};

void makeFolder(const std::string& path) {
    // An ASSERT in a void helper only leaves the helper; the calling test goes on with the failure
    // recorded.
    ASSERT_TRUE(platform::createDirectories(path));
}

void writeFile(const std::string& path, const std::string& text = "{}") {
    ASSERT_TRUE(platform::writeFileAtomically(path, text));
}

// A file written in place, as a writer without a temporary file does.
void writeInPlace(const std::string& path) {
    // fopen with "w" creates or truncates the file at its final name, so the file appears before
    // its text is written, with no rename.
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("{}", f);
    std::fclose(f);
}

void removeAll(const std::string& path) {
    std::error_code error;
    // remove_all returns the count of entries removed; a count above 0 means the path existed.
    ASSERT_GT(std::filesystem::remove_all(path, error), 0u) << error.message();
}

// What each folder reads as now.
std::vector<bool> look(platform::FolderWatch& watch) {
    // Asks each folder once, in order; each answer clears that folder's mark.
    std::vector<bool> out;
    for (size_t i = 0; i < kFolders.size(); ++i) {
        out.push_back(watch.changed(i));
    }
    return out;
}

// Whether folder `index` reads as changed within ten seconds, however slowly the machine runs.
bool seenWithinTenSeconds(platform::FolderWatch& watch, size_t index) {
    // Polls every 10 ms until ten seconds pass on the steady clock, returning at the first changed
    // answer.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < end;) {
        if (watch.changed(index)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// One scenario: before and act each get the root path, and expected holds one answer per entry of
// kFolders.
struct Case {
    const char* name;
    // Run in the root before the watch starts, then after its first look.
    std::function<void(const std::string& root)> before;
    std::function<void(const std::string& root)> act;
    std::vector<bool> expected;
};

// Only the pending folders named in kFolders count, so writes in a/done or c/pending read as no
// change. A removed request, a removed pending folder and a mailbox moved away all read as a
// change of that folder.
const std::vector<Case> kCases = {
    {"nothing happens", [](auto& r) { makeFolder(r + "/a/pending"); }, [](auto&) {}, {false, false}},
    {"a request written atomically",
     [](auto& r) { makeFolder(r + "/a/pending"); },
     [](auto& r) { writeFile(r + "/a/pending/x.json"); },
     {true, false}},
    {"a request written in place",
     [](auto& r) { makeFolder(r + "/b/pending"); },
     [](auto& r) { writeInPlace(r + "/b/pending/x.json"); },
     {false, true}},
    {"a request removed",
     [](auto& r) { writeFile(r + "/a/pending/x.json"); },
     [](auto& r) { removeAll(r + "/a/pending/x.json"); },
     {true, false}},
    {"the pending folder made late",
     [](auto& r) { makeFolder(r + "/a"); },
     [](auto& r) { writeFile(r + "/a/pending/x.json"); },
     {true, false}},
    {"the mailbox folder made late",
     [](auto&) {},
     [](auto& r) { writeFile(r + "/b/pending/x.json"); },
     {false, true}},
    {"the pending folder removed",
     [](auto& r) { writeFile(r + "/a/pending/x.json"); },
     [](auto& r) { removeAll(r + "/a/pending"); },
     {true, false}},
    {"the mailbox folder moved away",
     [](auto& r) { writeFile(r + "/b/pending/x.json"); },
     [](auto& r) { ASSERT_EQ(::rename((r + "/b").c_str(), (r + "/gone").c_str()), 0); },
     {false, true}},
    {"an answer beside the pending folder",
     [](auto& r) { makeFolder(r + "/a/pending"); },
     [](auto& r) { writeFile(r + "/a/done/x.json"); },
     {false, false}},
    {"another folder of the root",
     [](auto& r) { makeFolder(r + "/a/pending"); },
     [](auto& r) { writeFile(r + "/c/pending/x.json"); },
     {false, false}},
};

TEST(FolderWatch, TellsWhichFoldersChangedSinceTheLastLook) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        platform::fake::TempDir tmp;
        const std::string root = tmp / "store";
        makeFolder(root);
        c.before(root);
        auto watch = platform::watchFolders(root, kFolders);
        // The first look is true for both folders even when a folder does not exist, as in the
        // nothing-happens case, where b/pending is never made.
        EXPECT_EQ(look(*watch), std::vector<bool>({true, true})) << "the first look";
        c.act(root);
        EXPECT_EQ(look(*watch), c.expected);
        // Looking again with nothing done gives false for both, since the previous look cleared
        // the marks.
        EXPECT_EQ(look(*watch), std::vector<bool>({false, false})) << "a look with nothing new";
    }
}

TEST(FolderWatch, AFolderGoneAndMadeAgainIsWatchedAgain) {
    platform::fake::TempDir tmp;
    const std::string root = tmp / "store";
    writeFile(root + "/a/pending/x.json");
    auto watch = platform::watchFolders(root, kFolders);
    look(*watch);
    removeAll(root + "/a");
    // Losing a reads as a change, its remaking as another, and a new request in the remade folder
    // as a third, so the watch follows the new folder.
    EXPECT_EQ(look(*watch), std::vector<bool>({true, false}));
    makeFolder(root + "/a/pending");
    EXPECT_EQ(look(*watch), std::vector<bool>({true, false}));
    writeFile(root + "/a/pending/y.json");
    EXPECT_EQ(look(*watch), std::vector<bool>({true, false}));
    EXPECT_EQ(look(*watch), std::vector<bool>({false, false}));
}

TEST(FolderWatch, ARootMadeAfterTheStartIsWatchedFromThen) {
    platform::fake::TempDir tmp;
    const std::string root = tmp / "store";
    auto watch = platform::watchFolders(root, kFolders);
    // The first look is taken and cleared while the root is still missing.
    look(*watch);
    EXPECT_EQ(look(*watch), std::vector<bool>({false, false}));
    makeFolder(root);
    // The root's appearance is looked at and cleared, so the last look shows only the write in
    // b/pending.
    look(*watch);
    writeFile(root + "/b/pending/x.json");
    EXPECT_EQ(look(*watch), std::vector<bool>({false, true}));
}

// A folder put in the place of the old one by a rename (or a link re-pointed the same way) is
// watched from then on: the old folder's end must not take the new watch with it.
TEST(FolderWatch, AFolderRenamedOverTheOldOneIsWatchedFromThen) {
    struct Replace {
        const char* name;
        std::function<void(const std::string& root)> before;
        std::function<void(const std::string& root)> replace;
    };
    // Two replacements of a/pending: an empty folder renamed over it, and a link given a new
    // target by renaming a new link over it, after which the old target is removed.
    const std::vector<Replace> replacements = {
        {"an empty folder renamed over it", [](auto& r) { makeFolder(r + "/a/pending"); },
         [](auto& r) {
             makeFolder(r + "/a/new");
             ASSERT_EQ(::rename((r + "/a/new").c_str(), (r + "/a/pending").c_str()), 0);
         }},
        {"a link re-pointed by a rename",
         [](auto& r) {
             makeFolder(r + "/t1");
             makeFolder(r + "/a");
             ASSERT_EQ(::symlink((r + "/t1").c_str(), (r + "/a/pending").c_str()), 0);
         },
         [](auto& r) {
             makeFolder(r + "/t2");
             ASSERT_EQ(::symlink((r + "/t2").c_str(), (r + "/a/link").c_str()), 0);
             ASSERT_EQ(::rename((r + "/a/link").c_str(), (r + "/a/pending").c_str()), 0);
             removeAll(r + "/t1");
         }},
    };
    for (const auto& c : replacements) {
        SCOPED_TRACE(c.name);
        platform::fake::TempDir tmp;
        const std::string root = tmp / "store";
        makeFolder(root);
        c.before(root);
        auto watch = platform::watchFolders(root, kFolders);
        look(*watch);
        c.replace(root);
        // The replacement itself reads as a change of a/pending.
        EXPECT_EQ(look(*watch), std::vector<bool>({true, false}));
        // An extra look clears anything still pending from the replacement before the quiet look
        // is checked.
        look(*watch);
        EXPECT_EQ(look(*watch), std::vector<bool>({false, false}));
        writeFile(root + "/a/pending/x.json");
        EXPECT_EQ(look(*watch), std::vector<bool>({true, false})) << "a request after the replacement";
    }
}

// What no event tells (the folder behind a link made again) is still seen within the slow time.
TEST(FolderWatch, WhatTheKernelCannotTellIsSeenWithinTheFallbackTime) {
    platform::fake::TempDir tmp;
    const std::string root = tmp / "store";
    makeFolder(root + "/t");
    makeFolder(root + "/a");
    ASSERT_EQ(::symlink((root + "/t").c_str(), (root + "/a/pending").c_str()), 0);
    // t is removed and made again behind the unchanged link a/pending; the fallback time of 0.2
    // lets the watch find the write in the new t by looking again.
    auto watch = platform::watchFolders(root, kFolders, 0.2);
    look(*watch);
    removeAll(root + "/t");
    makeFolder(root + "/t");
    look(*watch);
    writeFile(root + "/t/x.json");
    EXPECT_TRUE(seenWithinTenSeconds(*watch, 0));
}

// The kernel keeps this many events for a watch before it drops them.
long queuedEventLimit() {
    // Reads at most 64 bytes; an unreadable file gives 0, which the caller treats as a reason to
    // skip.
    auto text = platform::readFile("/proc/sys/fs/inotify/max_queued_events", 64);
    return text ? std::atol(text->c_str()) : 0;
}

TEST(FolderWatch, ALostQueueReadsAsEveryFolderChangedAndTheWatchGoesOn) {
    const long limit = queuedEventLimit();
    // A limit that is unknown or above a million is not filled here.
    if (limit <= 0 || limit > 1'000'000) {
        GTEST_SKIP() << "the kernel's event queue is too long to fill: " << limit;
    }
    platform::fake::TempDir tmp;
    const std::string root = tmp / "store";
    makeFolder(root + "/a/pending");
    makeFolder(root + "/b/pending");
    auto watch = platform::watchFolders(root, kFolders);
    look(*watch);
    // Two events a rename, in the root, where nothing counts: the queue fills and overflows.
    writeFile(root + "/junk-0");
    // Each rename of a junk file in the root queues two events, so limit / 2 + 8 renames queue
    // limit + 16 events, 16 more than the queue keeps; a limit of 16384 takes 8200 renames.
    for (long i = 0; i < limit / 2 + 8; ++i) {
        // Alternates junk-0 to junk-1 and back, so the source of each rename exists.
        const std::string from = root + (i % 2 ? "/junk-1" : "/junk-0");
        const std::string to = root + (i % 2 ? "/junk-0" : "/junk-1");
        ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0);
    }
    // Its own event is lost with the queue.
    writeFile(root + "/b/pending/x.json");
    // The lost queue reads as both folders changed; after that the watch answers normally again.
    EXPECT_EQ(look(*watch), std::vector<bool>({true, true}));
    EXPECT_EQ(look(*watch), std::vector<bool>({false, false}));
    writeFile(root + "/a/pending/y.json");
    EXPECT_EQ(look(*watch), std::vector<bool>({true, false}));
}

TEST(FolderWatch, WithoutTheKernelsWatchEveryFolderIsLookedAtAgainAfterTheFallbackTime) {
    platform::fake::TempDir tmp;
    const std::string root = tmp / "store";
    makeFolder(root + "/a/pending");
    // No descriptor left for the kernel's watch.
    int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = rlim_t(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    // The watch starts with no descriptor available, and the limit is put back right after.
    auto watch = platform::watchFolders(root, kFolders, 0.2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    // Even without the kernel's watch, the first look reports both folders as changed.
    EXPECT_EQ(look(*watch), std::vector<bool>({true, true}));
    writeFile(root + "/a/pending/x.json");
    // Seen within the fallback time, however slowly the machine runs.
    EXPECT_TRUE(seenWithinTenSeconds(*watch, 0));
}

} // namespace
