/*
 * Checks that the private-file helpers read, append to and lock only a regular file that is within
 * the size limit and has the owner the rules name, and refuse pipes, folders, devices and links
 * without hanging. One table of planted paths drives both the read test and the append-and-lock
 * test, each row in a fresh TempDir, with returnsSoon failing any call that blocks. Further tests
 * check lastLines against known tails and against a split of a large file, check that the
 * private-folder check tightens its own folder and leaves another user's alone, and check that
 * stale writer temporaries are removed by name pattern and age.
 */
#include "platform/Files.hpp"
#include "platform/fake/ReturnsSoon.hpp"
#include "platform/fake/TempDir.hpp"

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace welmo;

using platform::fake::returnsSoon;
using platform::fake::TempDir;
using namespace std::chrono_literals;

namespace {

// ASSERT_TRUE here returns only from this helper, not from the calling test or lambda, so the test
// goes on after a failed write.
void writeRaw(const std::string& p, const std::string& text) {
    ASSERT_TRUE(platform::writeFileAtomically(p, text));
}

// What may lie at a private file's path, each planted by `plant` at `path`.
struct Planted {
    const char* what;
    std::function<void(const TempDir& t, const std::string& path)> plant;
    // The append-and-lock test also uses this as its expected result, so only the rows it keeps
    // must agree with it there.
    bool readable; // by readRegularFile with the default rules and a limit of 16 bytes
};

const std::vector<Planted>& plantedFiles() {
    static const std::vector<Planted> rows = {
        {"an own regular file", [](const TempDir&, const std::string& p) { writeRaw(p, "sixteen bytes ok"); },
         true},
        {"an empty file", [](const TempDir&, const std::string& p) { writeRaw(p, ""); }, true},
        {"a file one byte past the limit",
         [](const TempDir&, const std::string& p) { writeRaw(p, "seventeen bytes!!"); }, false},
        {"a pipe", [](const TempDir&, const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         false},
        {"a link to /dev/zero",
         [](const TempDir&, const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
         false},
        {"a link to an own regular file",
         [](const TempDir& t, const std::string& p) {
             // The target holds "none", so any write through the link would change it, and the
             // link test's readFile check would see it.
             writeRaw(t / "elsewhere", "none");
             ASSERT_EQ(::symlink((t / "elsewhere").c_str(), p.c_str()), 0);
         },
         false},
        {"a dangling link",
         [](const TempDir& t, const std::string& p) {
             // "gone" is never created, so the append-and-lock test can tell whether anything
             // created the link's target.
             ASSERT_EQ(::symlink((t / "gone").c_str(), p.c_str()), 0);
         },
         false},
        {"a folder",
         [](const TempDir&, const std::string& p) { ASSERT_TRUE(platform::createDirectories(p)); }, false},
    };
    return rows;
}

} // namespace

TEST(PrivateFiles, OnlyAnOwnRegularFileWithinTheLimitIsRead) {
    for (const auto& row : plantedFiles()) {
        TempDir t;
        std::string p = t / "status.json";
        row.plant(t, p);
        std::optional<std::string> got;
        // Opening a FIFO that has no writer can block, so each read runs under returnsSoon and a
        // hang fails as "blocks" instead of stalling the suite.
        ASSERT_TRUE(returnsSoon([&] { got = platform::readRegularFile(p, 16); })) << row.what << " blocks";
        EXPECT_EQ(got.has_value(), row.readable) << row.what;
        // The same file of another user is refused: the owner is whoever the rules name.
        if (row.readable) {
            // currentUser() + 1 is a uid other than this process's, so a file this process owns
            // fails the owner rule.
            EXPECT_FALSE(platform::readRegularFile(p, 16, {.owner = platform::currentUser() + 1}))
                << row.what;
            // With no owner named, the ownership check is dropped and the same file reads again.
            EXPECT_TRUE(platform::readRegularFile(p, 16, {.owner = std::nullopt})) << row.what;
        }
    }
}

TEST(PrivateFiles, AFollowedLinkMustStillEndAtARegularFile) {
    TempDir t;
    writeRaw(t / "elsewhere", "{}");
    ASSERT_EQ(::symlink((t / "elsewhere").c_str(), (t / "config.json").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", (t / "zero.json").c_str()), 0);
    EXPECT_EQ(platform::readRegularFile(t / "config.json", 16, {.followLink = true}), "{}");
    // Following the link is not enough: its target /dev/zero is a character device, not a regular
    // file, so the read is still refused.
    EXPECT_FALSE(platform::readRegularFile(t / "zero.json", 16, {.followLink = true}));
}

TEST(PrivateFiles, AppendAndLockRefuseLinksAndNonRegularFiles) {
    for (const auto& row : plantedFiles()) {
        // The over-limit row is marked unreadable only because of the read limit, which appending
        // and locking do not apply, so it would give the wrong expectation here.
        if (std::string(row.what) == "a file one byte past the limit" ||
            std::string(row.what) == "an empty file") {
            continue; // both are regular files, like the first row
        }
        TempDir t;
        std::string p = t / "actions.jsonl";
        row.plant(t, p);
        bool appended = false;
        ASSERT_TRUE(returnsSoon([&] { appended = platform::appendLine(p, "line\n"); }))
            << row.what << " blocks";
        EXPECT_EQ(appended, row.readable) << row.what;
        bool locked = false;
        ASSERT_TRUE(returnsSoon([&] { locked = platform::FileLock(p).locked(); })) << row.what << " blocks";
        EXPECT_EQ(locked, row.readable) << row.what;
        // Nothing is written through a link, nor created at its target.
        EXPECT_EQ(platform::readFile(t / "elsewhere").value_or("none"), "none") << row.what;
        EXPECT_FALSE(platform::pathExists(t / "gone")) << row.what;
    }
}

TEST(PrivateFiles, LastLinesComeFromTheEndLastFirst) {
    using Lines = std::vector<std::optional<std::string>>;
    const std::string tooLong(40, 'x');
    struct Row {
        std::string text;
        size_t count;
        Lines expected;
    };
    // Blank lines are skipped and do not count. For example, "a\n\n\nb\n\n" with a count of 5
    // gives b then a. A line longer than the limit of 32 bytes comes back as nullopt in its place
    // and uses up one of the count.
    const std::vector<Row> rows = {
        {"", 3, {}},
        {"\n\n\n", 3, {}},
        {"a\nb\nc\n", 2, {"c", "b"}},
        {"a\nb\nc", 5, {"c", "b", "a"}},
        {"a\n\n\nb\n\n", 5, {"b", "a"}},
        {"a\nb\n", 0, {}},
        // an overlong line is one piece, in its place, and counts against the limit
        {"a\n" + tooLong + "\nb\n", 5, {"b", std::nullopt, "a"}},
        {"a\n" + tooLong + "\nb\n", 2, {"b", std::nullopt}},
        {tooLong, 1, {std::nullopt}},
        {tooLong + "\n", 2, {std::nullopt}},
    };
    for (const auto& row : rows) {
        TempDir t;
        writeRaw(t / "log", row.text);
        auto got = platform::lastLines(t / "log", row.count, 32);
        ASSERT_TRUE(got) << row.text;
        EXPECT_EQ(*got, row.expected) << row.text << " / " << row.count;
    }
}

TEST(PrivateFiles, LastLinesAcrossReadBlocksMatchASplitOfTheWholeFile) {
    // Lines of many lengths, so that line ends fall on and around every block boundary.
    std::string text;
    std::vector<std::string> all;
    for (int i = 0; text.size() < 300000; ++i) {
        // Lengths step by 7919 modulo 9000, so they spread from 0 to 8999 bytes. The appended
        // number keeps every line non-empty, and every fifth line has a blank line after it, which
        // lastLines must skip.
        std::string line(size_t((i * 7919) % 9000), char('a' + i % 26));
        line += std::to_string(i);
        all.push_back(line);
        text += line + (i % 5 == 0 ? "\n\n" : "\n");
    }
    TempDir t;
    writeRaw(t / "log", text);
    // all.size() + 10 asks for more lines than exist, so every line must come back once and
    // nothing more.
    for (size_t count : {size_t(1), size_t(12), size_t(40), all.size(), all.size() + 10}) {
        // The 1 MiB line limit is far above the longest line of about 9 KB, so no entry should
        // come back as nullopt.
        auto got = platform::lastLines(t / "log", count, 1 << 20);
        ASSERT_TRUE(got);
        ASSERT_EQ(got->size(), std::min(count, all.size()));
        for (size_t k = 0; k < got->size(); ++k) {
            ASSERT_EQ((*got)[k], all[all.size() - 1 - k]) << "count " << count << ", line " << k;
        }
    }
}

TEST(PrivateFolders, OwnFolderIsSetBackAndOthersAreRefused) {
    TempDir t;
    std::string dir = t / "TovikWelmo";
    EXPECT_EQ(platform::checkPrivateFolder(dir, 0700), platform::FolderState::missing);
    ASSERT_TRUE(platform::createDirectories(dir));
    ::chmod(dir.c_str(), 0777);
    // Someone else's folder is left as it is.
    EXPECT_EQ(platform::checkPrivateFolder(dir, 0700, platform::currentUser() + 1),
              platform::FolderState::foreign);
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The check for another owner must not touch the mode, so it is still 0777.
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_EQ(platform::checkPrivateFolder(dir, 0700), platform::FolderState::usable);
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The own-folder check narrows the mode back to 0700 and reports the folder usable.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    writeRaw(t / "file", "x");
    EXPECT_EQ(platform::checkPrivateFolder(t / "file", 0700), platform::FolderState::unusable);
}

TEST(AtomicFiles, StaleTemporariesOfKilledWritersAreRemoved) {
    struct Row {
        const char* name;
        bool folder;
        std::chrono::seconds age;
        bool removed;
    };
    // Going by the rows, the pattern is a dot, a non-empty name, a dot and six letters or digits,
    // and only a regular file older than the 60 s limit is removed. For example, 61 s is removed
    // and 10 s is kept.
    const Row rows[] = {
        {".status.json.Ab12Cd", false, 120s, true},
        {".lineage.json.zzzzzz", false, 61s, true},
        {".status.json.Ab12Ce", false, 10s, false}, // a live writer's
        {".status.json.Ab12C", false, 120s, false}, // not our pattern
        {".status.json.Ab_2Cd", false, 120s, false},
        {"status.json", false, 120s, false},
        {"..ABCDEF", false, 120s, false},
        {".hung-v2.json.ABCDEF", true, 120s, false}, // only files
    };
    TempDir t;
    auto past = [](std::chrono::seconds age) {
        return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - age);
    };
    for (const auto& row : rows) {
        std::string p = t / row.name;
        if (row.folder) {
            ASSERT_TRUE(platform::createDirectories(p));
        } else {
            writeRaw(p, "partial");
        }
        // Both the access time and the modification time are set back by the row's age.
        struct timespec times[2] = {{past(row.age), 0}, {past(row.age), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    // A link of the pattern is never followed nor removed.
    ASSERT_EQ(::symlink((t / "status.json").c_str(), (t / ".x.json.LINKED").c_str()), 0);
    struct timespec old[2] = {{past(120s), 0}, {past(120s), 0}};
    // AT_SYMLINK_NOFOLLOW ages the link itself rather than status.json, so the link matches the
    // pattern and is old enough, and is still kept.
    ASSERT_EQ(::utimensat(AT_FDCWD, (t / ".x.json.LINKED").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    platform::removeStaleTemporaries(t.path(), 60s);
    for (const auto& row : rows) {
        EXPECT_EQ(platform::pathExists(t / row.name), !row.removed) << row.name;
    }
    EXPECT_TRUE(platform::pathExists(t / ".x.json.LINKED"));
}
