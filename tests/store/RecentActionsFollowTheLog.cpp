// The action log as the monitor reads it every few seconds: from the file only when the file
// changed, whatever way it changed, and from what was read last otherwise.

#include "core/store/StoreJson.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace welmo;

namespace {

// Every entry shares one date, actor, kind and pid 42, so only the name tells entries apart in the
// expectations below.
WelmoStore::Action entry(const std::string& name) {
    return {*welmo::parseISO8601("2026-12-12T12:00:00Z"), "owner", "quit", 42, name, ""};
}

// Keeps the order of the read, so the expected lists below are compared newest first.
std::vector<std::string> names(const std::vector<WelmoStore::Action>& actions) {
    std::vector<std::string> out;
    for (const auto& a : actions) {
        out.push_back(a.name);
    }
    return out;
}

// One log line exactly as the store writes it, the encoded entry and a newline, so a file written
// by hand has the size an append would give.
std::string line(const std::string& name) {
    return *WelmoStore::encode(entry(name)) + "\n";
}

// File times come from a clock that moves in steps of some milliseconds: waits until a file changed
// now gets a later change time than `file` has, so a change right after a look cannot pass unseen.
void waitForTheFileClock(const std::string& file) {
    // The log's change time is the mark to pass: the probe is rewritten until its own change time
    // is strictly later, comparing seconds first and then nanoseconds.
    struct stat seen {};
    ASSERT_EQ(::stat(file.c_str(), &seen), 0);
    const std::string probe = file + ".clock";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::ofstream(probe) << "x";
        struct stat now {};
        ASSERT_EQ(::stat(probe.c_str(), &now), 0);
        if (now.st_ctim.tv_sec > seen.st_ctim.tv_sec ||
            (now.st_ctim.tv_sec == seen.st_ctim.tv_sec && now.st_ctim.tv_nsec > seen.st_ctim.tv_nsec)) {
            break;
        }
        // Gives up after thirty seconds of the steady clock instead of spinning forever.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the file clock never moved";
    }
    platform::removePath(probe);
}

} // namespace

TEST(RecentActions, ReadsTheLogAgainOnlyWhenItChanged) {
    platform::fake::TempDir tmp;
    WelmoStore::setDirectory(tmp / "TovikWelmo");
    const std::string log = WelmoStore::path("actions.jsonl");
    int reads = 0;
    // The counter wraps the reader, so each step can tell whether read went back to the file or
    // returned what it read last time.
    WelmoStore::RecentActions recent([&](size_t limit) {
        ++reads;
        return WelmoStore::readActions(limit);
    });

    struct Step {
        const char* what;
        std::function<void()> change;
        bool readAgain;
        std::vector<std::string> newestFirst;
        // Twelve unless a step says otherwise; asking for a different limit reads again even with
        // the file untouched, as the step with 1 shows.
        size_t limit = 12;
    };
    const std::vector<Step> steps = {
        {"no log yet", [] {}, false, {}},
        {"the first entry", [] { WelmoStore::appendAction(entry("aa")); }, true, {"aa"}},
        {"nothing changed", [] {}, false, {"aa"}},
        {"another entry", [] { WelmoStore::appendAction(entry("bb")); }, true, {"bb", "aa"}},
        {"nothing changed again", [] {}, false, {"bb", "aa"}},
        {"a fewer entries asked for", [] {}, true, {"bb"}, 1},
        {"another file of the same size in its place",
         [&] {
             // Written beside the log and renamed over it: two lines with two-letter names give
             // the same size as the old log of "bb" and "aa", so only the file's identity has
             // changed.
             const std::string other = log + ".new";
             std::ofstream(other) << line("cc") << line("dd");
             ::chmod(other.c_str(), 0600);
             ASSERT_EQ(::rename(other.c_str(), log.c_str()), 0);
         },
         true,
         {"dd", "cc"}},
        {"the same file rewritten to the same size with its old modification time",
         [&] {
             // Without this wait the rewrite could share the change time of the previous look, and
             // with the old modification time put back nothing would be left to notice.
             waitForTheFileClock(log);
             struct stat before {};
             ASSERT_EQ(::stat(log.c_str(), &before), 0);
             {
                 // Opening with in and out does not truncate, so the two new lines overwrite the
                 // old bytes in place and the size stays the same.
                 std::ofstream out(log, std::ios::in | std::ios::out | std::ios::binary);
                 out << line("ee") << line("ff");
             }
             // Puts back the old access and modification times; the change time still moves, and
             // that is what the reader has to catch.
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), times, 0), 0);
             struct stat after {};
             ASSERT_EQ(::stat(log.c_str(), &after), 0);
             // Checks the setup itself: had the size moved, the step would not test a rewrite of
             // equal size.
             ASSERT_EQ(after.st_size, before.st_size);
         },
         true,
         {"ff", "ee"}},
        {"the log removed", [&] { platform::removePath(log); }, false, {}},
        {"the log back", [] { WelmoStore::appendAction(entry("gg")); }, true, {"gg"}},
    };
    // The steps run in order on one file and one reader, so each expectation depends on the state
    // left by the steps before it.
    for (const auto& step : steps) {
        step.change();
        const int before = reads;
        auto got = recent.read(step.limit);
        // With no log at all the wrapped reader is not called and the result is empty, both before
        // the first entry and after the removal.
        EXPECT_EQ(reads > before, step.readAgain) << step.what;
        EXPECT_EQ(names(got), step.newestFirst) << step.what;
    }
}
