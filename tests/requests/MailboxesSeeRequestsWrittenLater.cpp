/*
 * Checks that requests filed into any of the four store mailboxes after the request steps began
 * watching are still taken up by a later pass. The watch is either the platform folder watch,
 * wrapped to record the folders asked for, or a fake the test fires by folder index. submit files
 * one live request per mailbox and taken reads where that mailbox's step left its result. Every
 * check follows the same order: fresh store, rebuilt requests, idle passes, submit, then one more
 * pass.
 */
#include "platform/Files.hpp"
#include "platform/FolderWatch.hpp"
#include "platform/fake/FakeFolderWatch.hpp"
#include "tests/requests/RequestsFixture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace welmo;
using namespace welmo::testing_requests;
using WelmoStore::Mailbox;

namespace {

// Mailbox order here matches the order of watchedFolders checked at the end, and the fake watch is
// touched by size_t(m).
const std::vector<Mailbox> kMailboxes = {Mailbox::suggestions, Mailbox::cleanups, Mailbox::uninstalls,
                                         Mailbox::scans};

// The requests' steps over a watch of the store's pending folders.
struct WatchedMailboxes : RequestsFixture {
    // The watch the requests made, when it is the fake one.
    platform::fake::FakeFolderWatch* fake = nullptr;
    // Folders handed to the last real watch, relative to the store root; the first test compares
    // them after all its rows.
    std::vector<std::string> watchedFolders;

    // Rebuilds the requests so their watch is the platform one, so it must run after the store
    // directory and any pre-made folders exist.
    void watchForReal() {
        auto s = services();
        // The requests must watch under the store directory set for this iteration, not a stale
        // one.
        s.watchFolders = [this](const std::string& root, const std::vector<std::string>& folders) {
            EXPECT_EQ(root, WelmoStore::directory());
            watchedFolders = folders;
            return platform::watchFolders(root, folders);
        };
        makeRequests(s);
    }
    // The returned unique_ptr hands the fake out, so fake stays a plain pointer that is only valid
    // while whoever keeps that watch lives.
    void watchWithFake() {
        auto s = services();
        s.watchFolders = [this](const std::string&, const std::vector<std::string>& folders) {
            // One fake slot per folder asked for, so touch takes an index below folders.size().
            auto watch = std::make_unique<platform::fake::FakeFolderWatch>(folders.size());
            fake = watch.get();
            return watch;
        };
        makeRequests(s);
    }

    // Files a live request into the mailbox; its id.
    std::string submit(Mailbox m) {
        // Each case stamps created with the fixture clock so the request is live rather than
        // already aged, and fails the test if the store refuses it.
        switch (m) {
        case Mailbox::suggestions: {
            auto r = QuitSuggestion::make("ai", "busy", {});
            r.created = now;
            EXPECT_TRUE(WelmoStore::submitQuitSuggestion(r));
            return r.id;
        }
        case Mailbox::cleanups: {
            auto r = CleanupSuggestion::make("disk full", {"trash"});
            r.created = now;
            EXPECT_TRUE(WelmoStore::submitCleanupSuggestion(r));
            return r.id;
        }
        case Mailbox::uninstalls: {
            Uninstall::App app;
            app.name = "Old";
            app.path = "/Applications/Old.app";
            auto r = UninstallSuggestion::make("unused", app);
            r.created = now;
            EXPECT_TRUE(WelmoStore::submitUninstallSuggestion(r));
            return r.id;
        }
        case Mailbox::scans: {
            auto r = WelmoStore::ScanRequest::make(std::nullopt, std::nullopt);
            r.created = now;
            EXPECT_TRUE(WelmoStore::submitScanRequest(r));
            return r.id;
        }
        }
        // Reached only for a value outside the enum; an empty id can never equal a taken one.
        return {};
    }

    // The id of the request the mailbox's step took up, if any.
    std::optional<std::string> taken(Mailbox m) {
        // Each step leaves its result in a different place: the monitor's suggestion, the recorded
        // windows, or the scans' done folder.
        switch (m) {
        case Mailbox::suggestions:
            return monitor.suggestion() ? std::optional(monitor.suggestion()->id) : std::nullopt;
        case Mailbox::cleanups:
            return windows.cleanupsShown.empty() ? std::nullopt
                                                 : std::optional(windows.cleanupsShown.back().id);
        case Mailbox::uninstalls:
            // An uninstall window shown without a request is recorded as nullopt and counts as
            // nothing taken.
            return windows.uninstallsShown.empty() || !windows.uninstallsShown.back()
                       ? std::nullopt
                       : std::optional(windows.uninstallsShown.back()->id);
        case Mailbox::scans:
            // The scan step only queues background work; running it and then the main queue is
            // what writes the answer into the done folder.
            if (background.work.empty()) {
                return std::nullopt;
            }
            background.runAll();
            mainQueue.runReady();
            // A missing done folder lists as empty; the first entry's name, less its last five
            // characters, is compared with the id.
            for (const auto& name :
                 platform::folderEntries(WelmoStore::doneDirectory(m)).value_or(std::vector<std::string>{})) {
                return name.substr(0, name.size() - 5);
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    // Passes at the ok load level, giving the steps time to settle their watches and listings
    // without filing anything.
    void idle(int passes) {
        for (int i = 0; i < passes; ++i) {
            pass(machine(LoadLevel::ok));
        }
    }
};

class MailboxesSeeRequestsWrittenLater : public ::testing::Test, public WatchedMailboxes {};

// The kernel keeps this many events for a watch before it drops them.
long queuedEventLimit() {
    // Reads at most 64 bytes; an unreadable file gives 0, which the first test takes to mean the
    // queue cannot be overflowed.
    auto text = platform::readFile("/proc/sys/fs/inotify/max_queued_events", 64);
    return text ? std::atol(text->c_str()) : 0;
}

// Fills the watch's queue past its end with events that count for no mailbox.
void overflowTheQueue(const std::string& store) {
    const long limit = queuedEventLimit();
    // junk-0 must exist before the first rename; even steps move junk-0 to junk-1 and odd steps
    // move it back, so one file bounces between the two names.
    ASSERT_TRUE(platform::writeFileAtomically(store + "/junk-0", ""));
    for (long i = 0; i < limit / 2 + 8; ++i) {
        const std::string from = store + (i % 2 ? "/junk-1" : "/junk-0");
        const std::string to = store + (i % 2 ? "/junk-0" : "/junk-1");
        ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0);
    }
}

// What exists before the watch starts: the pending folders, only the store folder, nothing, or the
// pending folders plus a queue overflowed later.
enum class Start { foldersThere, storeOnly, nothing, queueLost };

TEST_F(MailboxesSeeRequestsWrittenLater, ARequestDroppedWhileTheStepsRunIsTakenUpAtTheNextPass) {
    const long limit = queuedEventLimit();
    // Skips the overflow row when the limit is unknown or so large that the renames would take too
    // long.
    const bool canOverflow = limit > 0 && limit <= 1'000'000;
    struct Row {
        const char* name;
        Start start;
    };
    const Row rows[] = {
        {"with its pending folder watched", Start::foldersThere},
        {"with its mailbox folder made late", Start::storeOnly},
        {"with the store folder made late", Start::nothing},
        {"with the watch's queue lost", Start::queueLost},
    };
    for (const auto& row : rows) {
        if (row.start == Start::queueLost && !canOverflow) {
            continue;
        }
        for (Mailbox m : kMailboxes) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::string(WelmoStore::folderName(m)));
            // A new temporary store per row and mailbox, so no file from an earlier iteration can
            // be taken.
            platform::fake::TempDir store;
            WelmoStore::setDirectory(store / "store");
            // Clears what the previous iteration left in the monitor, the windows and the held
            // background work, since taken reads them.
            monitor.setSuggestion(std::nullopt);
            windows = RecordingWindows{};
            background.work.clear();
            // For the nothing row, even the store folder appears only when submit writes into it.
            if (row.start != Start::nothing) {
                ASSERT_TRUE(platform::createDirectories(WelmoStore::directory()));
            }
            // storeOnly leaves the pending folders to be created by submit after the watch began.
            if (row.start == Start::foldersThere || row.start == Start::queueLost) {
                for (Mailbox each : kMailboxes) {
                    ASSERT_TRUE(platform::createDirectories(WelmoStore::pendingDirectory(each)));
                }
            }
            watchForReal();
            // Three idle passes must take nothing, so a later hit can only come from the request
            // written afterwards.
            idle(3);
            EXPECT_FALSE(taken(m));
            if (row.start == Start::queueLost) {
                overflowTheQueue(WelmoStore::directory());
            }
            std::string id = submit(m);
            // A single pass after the write must be enough to take the request, whatever existed
            // at the start.
            pass(machine(LoadLevel::ok));
            EXPECT_EQ(taken(m), id);
        }
    }
    EXPECT_EQ(watchedFolders, (std::vector<std::string>{"suggestions/pending", "cleanups/pending",
                                                        "uninstalls/pending", "scans/pending"}));
}

// Uses the fake watch, so a folder changes only when the test touches it.
TEST_F(MailboxesSeeRequestsWrittenLater, AnEmptyMailboxIsListedAgainOnlyAfterItsFolderChanged) {
    watchWithFake();
    idle(2);
    // Checked after the passes, by which time the requests must have asked for their watch.
    ASSERT_TRUE(fake);
    for (Mailbox m : kMailboxes) {
        SCOPED_TRACE(WelmoStore::folderName(m));
        std::string id = submit(m);
        idle(2);
        // Without a touch, an empty mailbox stays unlisted even though a file now sits in it.
        EXPECT_FALSE(taken(m)) << "listed though its folder was not said to change";
        fake->touch(size_t(m));
        pass(machine(LoadLevel::ok));
        EXPECT_EQ(taken(m), id);
    }
}

// After the first listing, the fake is never touched, yet the cleanups mailbox keeps being listed.
TEST_F(MailboxesSeeRequestsWrittenLater, AMailboxThatHeldRequestsIsListedEveryPass) {
    watchWithFake();
    // Nothing says the folder changed after the first pass: the requests found there are still
    // shown one after the other, and expired when they waited too long.
    auto first = submit(Mailbox::cleanups);
    // One second between the two requests makes first the older one, so it is shown first.
    advance(1);
    auto second = submit(Mailbox::cleanups);
    pass(machine(LoadLevel::ok));
    ASSERT_EQ(taken(Mailbox::cleanups), first);
    pass(machine(LoadLevel::ok));
    // The cleanup window is still open, so the second pass shows nothing new.
    EXPECT_EQ(windows.cleanupsShown.size(), 1u) << "the window is busy";

    auto answered = *WelmoStore::cleanupSuggestion(first);
    answered.status = "answered";
    ASSERT_TRUE(WelmoStore::answerCleanupSuggestion(answered));
    // Closing the window is up to the test, since RecordingWindows never clears cleanupOpen
    // itself.
    windows.cleanupOpen = false;
    pass(machine(LoadLevel::ok));
    EXPECT_EQ(taken(Mailbox::cleanups), second);

    // 901 seconds takes the second request just past a 900-second wait, and the untouched mailbox
    // is still listed to expire it.
    advance(901);
    pass(machine(LoadLevel::ok));
    EXPECT_EQ(WelmoStore::cleanupSuggestion(second)->status, "expired");
}

} // namespace
