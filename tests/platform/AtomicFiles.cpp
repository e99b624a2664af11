/*
 * Tests the platform file helpers. writeFileAtomically must replace a file as a whole: a reader
 * racing the writer only ever sees the complete old or new content, and a refused write returns
 * false and keeps the old content. FileLock must serialise a read-modify-write counter across two
 * threads. createFileExclusively must create only when nothing at all lies at the path, with one
 * winner among concurrent callers. Each test works in its own fake TempDir, and the entries helper
 * lists a folder so tests can check that no temporary file is left beside the target.
 */
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"

#include <atomic>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace welmo;

namespace {

// Folder names without "." and ".."; a folder that cannot be opened gives an empty list, so a
// comparison with an expected listing fails instead of throwing.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (auto* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") {
                out.push_back(n);
            }
        }
        ::closedir(d);
    }
    return out;
}

} // namespace

TEST(AtomicFiles, ReplaceLeavesOnlyTheTarget) {
    platform::fake::TempDir t;
    // The folders a/b do not exist yet, so the first write has to create them, as the later
    // listing of a/b shows.
    std::string target = t / "a/b/req.json";
    ASSERT_TRUE(platform::writeFileAtomically(target, "one"));
    ASSERT_TRUE(platform::writeFileAtomically(target, "two"));
    EXPECT_EQ(platform::readFile(target).value(), "two");
    // Only req.json may remain; a temporary file left by either write would appear in this
    // listing.
    EXPECT_EQ(entries(t / "a/b"), std::vector<std::string>{"req.json"});
}

TEST(AtomicFiles, ReadersNeverSeeAHalfFile) {
    platform::fake::TempDir t;
    std::string target = t / "status.json";
    // The two contents have different lengths, 200000 and 300000 bytes, so a torn or truncated
    // read matches neither.
    std::string a(200000, 'a'), b(300000, 'b');
    platform::writeFileAtomically(target, a);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            // Odd i writes a and even i writes b, so every write changes the content, starting
            // with b over the first a.
            platform::writeFileAtomically(target, i % 2 ? a : b);
        }
        stop = true;
    });
    int reads = 0;
    // got must hold a value on every read, so the target may never be missing between two
    // replacements.
    while (!stop) {
        auto got = platform::readFile(target);
        ASSERT_TRUE(got);
        ASSERT_TRUE(*got == a || *got == b);
        ++reads;
    }
    writer.join();
    // Makes sure at least one read overlapped the writer.
    EXPECT_GT(reads, 0);
}

TEST(AtomicFiles, FailureIsReportedAndLeavesTheOldFile) {
    platform::fake::TempDir t;
    std::string target = t / "x.json";
    platform::writeFileAtomically(target, "old");
    ::chmod(t.path().c_str(), 0500);
    // The folder is now 0500 (read and search, no write), so no new entry can be made beside the
    // target and the replacement has to fail.
    bool wrote = platform::writeFileAtomically(target, "new");
    ::chmod(t.path().c_str(), 0700);
    if (::geteuid() != 0) { // root writes anyway
        EXPECT_FALSE(wrote);
        EXPECT_EQ(platform::readFile(target).value(), "old");
    }
}

TEST(FileLock, SerialisesReadModifyWriteAcrossThreads) {
    platform::fake::TempDir t;
    std::string counter = t / "n";
    platform::writeFileAtomically(counter, "0");
    auto work = [&] {
        for (int i = 0; i < 200; ++i) {
            // The lock on the shared .lock file is held from here until lock leaves scope at the
            // end of the iteration, covering both the read and the write.
            platform::FileLock lock(t / ".lock");
            ASSERT_TRUE(lock.locked());
            int n = std::stoi(platform::readFile(counter).value());
            platform::writeFileAtomically(counter, std::to_string(n + 1));
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    // Two threads each add 1 two hundred times; any lost update would leave less than 400.
    EXPECT_EQ(platform::readFile(counter).value(), "400");
}

TEST(AtomicFiles, ExclusiveCreationNeverReplacesWhatLiesThere) {
    struct Row {
        const char* what;
        std::function<void(const std::string& path)> plant;
        platform::CreateResult result;
    };
    // Each row plants something at the path, or nothing, and gives the expected result; an empty
    // file, a dangling link and a folder all count as existing.
    const std::vector<Row> rows = {
        {"nothing", [](const std::string&) {}, platform::CreateResult::created},
        {"a file", [](const std::string& p) { platform::writeFileAtomically(p, "first"); },
         platform::CreateResult::exists},
        {"an empty file", [](const std::string& p) { platform::writeFileAtomically(p, ""); },
         platform::CreateResult::exists},
        {"a dangling link", [](const std::string& p) { ::symlink((p + ".target").c_str(), p.c_str()); },
         platform::CreateResult::exists},
        {"a folder", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, platform::CreateResult::exists},
    };
    for (const auto& row : rows) {
        platform::fake::TempDir t;
        // sub is made before planting so rows differ only in what lies at the path.
        std::string path = t / "sub/identity.key";
        platform::createDirectories(t / "sub");
        row.plant(path);
        // Taken before the call so the else branch can check that whatever readFile gave is
        // unchanged.
        auto before = platform::readFile(path);
        EXPECT_EQ(platform::createFileExclusively(path, "second"), row.result) << row.what;
        if (row.result == platform::CreateResult::created) {
            EXPECT_EQ(platform::readFile(path), "second");
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            // Only the permission bits are compared: a new file must be readable and writable by
            // its owner alone, 0600.
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        } else {
            EXPECT_EQ(platform::readFile(path), before) << row.what;
            // A dangling link must not be followed, so its target name may not appear.
            EXPECT_FALSE(platform::pathExists(path + ".target")) << row.what;
        }
        // The temporary file is gone either way.
        EXPECT_EQ(entries(t / "sub"), std::vector<std::string>{"identity.key"}) << row.what;
    }
}

TEST(AtomicFiles, OfManyThreadsCreatingOneFileExactlyOneWins) {
    platform::fake::TempDir t;
    std::string path = t / "mac-id";
    std::vector<std::thread> threads;
    std::atomic<int> created{0}, existed{0};
    // Sixteen threads race on one path, each with its own content.
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            auto r = platform::createFileExclusively(path, "value " + std::to_string(i));
            (r == platform::CreateResult::created ? created : existed)++;
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // One created and the other fifteen existed; the listing then shows that no loser left a
    // temporary file.
    EXPECT_EQ(created, 1);
    EXPECT_EQ(existed, 15);
    EXPECT_EQ(entries(t.path()), std::vector<std::string>{"mac-id"});
}
