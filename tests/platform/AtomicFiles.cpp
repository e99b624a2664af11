#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace welmo;

namespace {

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
    std::string target = t / "a/b/req.json";
    ASSERT_TRUE(platform::writeFileAtomically(target, "one"));
    ASSERT_TRUE(platform::writeFileAtomically(target, "two"));
    EXPECT_EQ(platform::readFile(target).value(), "two");
    EXPECT_EQ(entries(t / "a/b"), std::vector<std::string>{"req.json"});
}

TEST(AtomicFiles, ReadersNeverSeeAHalfFile) {
    platform::fake::TempDir t;
    std::string target = t / "status.json";
    std::string a(200000, 'a'), b(300000, 'b');
    platform::writeFileAtomically(target, a);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            platform::writeFileAtomically(target, i % 2 ? a : b);
        }
        stop = true;
    });
    int reads = 0;
    while (!stop) {
        auto got = platform::readFile(target);
        ASSERT_TRUE(got);
        ASSERT_TRUE(*got == a || *got == b);
        ++reads;
    }
    writer.join();
    EXPECT_GT(reads, 0);
}

TEST(AtomicFiles, FailureIsReportedAndLeavesTheOldFile) {
    platform::fake::TempDir t;
    std::string target = t / "x.json";
    platform::writeFileAtomically(target, "old");
    ::chmod(t.path().c_str(), 0500);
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
            platform::FileLock lock(t / ".lock");
            ASSERT_TRUE(lock.locked());
            int n = std::stoi(platform::readFile(counter).value());
            platform::writeFileAtomically(counter, std::to_string(n + 1));
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(platform::readFile(counter).value(), "400");
}
