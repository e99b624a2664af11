// A save that does not reach the disk (a full disk) counts for nothing: what it should have written
// stays to be saved, the save is tried again less and less often, and the log says so once.

#include "HostTestSupport.hpp"
#include "core/common/Log.hpp"
#include "term/host/TermSessionStore.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>

using namespace welmo;
using namespace welmo::hosttest;

namespace {

struct FullDisk : ::testing::Test, HostFixture {
    std::string folder = dir / "sessions";
    static constexpr auto kPeriod = 50ms;
    static constexpr auto kRetryLimit = 400ms;

    std::atomic<bool> full{false};
    std::atomic<int> refusedLists{0};
    std::mutex mutex;
    std::vector<Steady::time_point> refusals; // of the list
    std::vector<std::string> logged;

    void SetUp() override {
        log::setSink([this](std::string_view line) {
            std::lock_guard lock(mutex);
            logged.emplace_back(line);
        });
        host->store.emplace(folder);
        // As the disk would: nothing fits while it is full.
        host->store->writer = [this](const std::string& path, std::string_view bytes) {
            if (full) {
                if (path.ends_with("/sessions.json")) {
                    std::lock_guard lock(mutex);
                    refusals.push_back(Steady::now());
                    ++refusedLists;
                }
                errno = ENOSPC;
                return false;
            }
            return platform::writeFileAtomically(path, bytes, 0600);
        };
        host->savePeriod = kPeriod;
        host->saveRetryLimit = kRetryLimit;
        host->start();
    }
    void TearDown() override { log::setSink({}); }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved() {
        std::vector<std::pair<std::string, std::optional<std::string>>> out;
        for (const auto& [s, screen] : TermSessionStore(folder).load()) {
            out.emplace_back(s.id, s.title);
        }
        return out;
    }
    size_t linesWith(const std::string& text) {
        std::lock_guard lock(mutex);
        return size_t(std::count_if(logged.begin(), logged.end(),
                                    [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
};

} // namespace

TEST_F(FullDisk, WhatWasMadeOrChangedWhileTheDiskWasFullIsSavedOnceSpaceReturns) {
    auto c = client();
    std::string a = create(*c);
    ASSERT_TRUE(eventually([&] { return saved().size() == 1; }));

    full = true;
    std::string b = create(*c);
    TermMessage rename{"rename"};
    rename.session = a;
    rename.title = "named while full";
    c->send(rename);
    ASSERT_TRUE(c->expect("title"));
    ASSERT_TRUE(eventually([&] { return refusedLists >= 5; }));

    // Nothing claimed: the list on disk is the one from before, and the log said so once.
    EXPECT_EQ(saved(), (decltype(saved()){{a, std::nullopt}}));
    EXPECT_EQ(linesWith(std::strerror(ENOSPC)), 1u);
    {
        // Tried again, each time after a longer wait: five tries at the fixed rhythm would take
        // 200 ms; with the wait doubling (100, 200, 400, 400 ms) they take at least 1.1 s.
        std::lock_guard lock(mutex);
        EXPECT_GE(refusals[4] - refusals[0], 1000ms);
    }

    full = false;
    ASSERT_TRUE(eventually([&] {
        return saved() == decltype(saved()){{a, "named while full"}, {b, std::nullopt}};
    }));
    EXPECT_TRUE(platform::pathExists(folder + "/" + b + ".screen"));
    EXPECT_TRUE(eventually([&] { return linesWith("saved again") == 1; }));
    EXPECT_EQ(linesWith(std::strerror(ENOSPC)), 1u);
}

TEST_F(FullDisk, AScreenThatWasNotWrittenIsWrittenAtTheNextSave) {
    auto c = client();
    std::string a = create(*c);
    ASSERT_TRUE(eventually([&] { return saved().size() == 1; }));
    // Only the screen files fail: the list goes through, the screen stays due.
    host->onQueue([&] {
        host->store->writer = [this](const std::string& path, std::string_view bytes) {
            if (full && path.ends_with(".screen")) {
                errno = ENOSPC;
                return false;
            }
            return platform::writeFileAtomically(path, bytes, 0600);
        };
        return 0;
    });
    full = true;
    programWrites(pidOf(a), "written while full");
    ASSERT_TRUE(c->waitForOutput(a, "written while full"));
    ASSERT_TRUE(eventually([&] { return linesWith(std::strerror(ENOSPC)) == 1; }));
    EXPECT_EQ(platform::readFile(folder + "/" + a + ".screen")->find("written while full"),
              std::string::npos);
    full = false;
    EXPECT_TRUE(eventually([&] {
        auto screen = platform::readFile(folder + "/" + a + ".screen");
        return screen && screen->find("written while full") != std::string::npos;
    }));
}

namespace {

struct ListInTheWay : ::testing::Test, HostFixture {
    std::string folder = dir / "sessions";
    std::mutex mutex;
    std::vector<std::string> logged;

    void SetUp() override {
        log::setSink([this](std::string_view line) {
            std::lock_guard lock(mutex);
            logged.emplace_back(line);
        });
    }
    void TearDown() override { log::setSink({}); }
    size_t lines() {
        std::lock_guard lock(mutex);
        return logged.size();
    }
};

} // namespace

// The real writer, whoever runs the test: a folder that is not empty where the list goes makes
// every write of the list fail until it is taken away.
TEST_F(ListInTheWay, TheRealWriterFailsAndTheSaveIsTriedAgain) {
    host->store.emplace(folder);
    host->savePeriod = 50ms;
    host->saveRetryLimit = 200ms;
    host->start();
    auto c = client();
    std::string a = create(*c);
    ASSERT_TRUE(eventually([&] { return TermSessionStore(folder).load().size() == 1; }));
    platform::removePath(folder + "/sessions.json");
    platform::createDirectories(folder + "/sessions.json/in-the-way", 0700);
    std::string b = create(*c);
    ASSERT_TRUE(eventually([&] { return lines() == 1; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_NE(logged[0].find(folder), std::string::npos) << logged[0];
    }
    platform::removePath(folder + "/sessions.json/in-the-way");
    platform::removePath(folder + "/sessions.json");
    EXPECT_TRUE(eventually([&] {
        auto loaded = TermSessionStore(folder).load();
        return loaded.size() == 2 && loaded[0].first.id == a && loaded[1].first.id == b;
    }));
}
