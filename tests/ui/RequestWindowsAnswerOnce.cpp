/*
 * Runs one approved cleanup request through the request and maintenance windows with every side
 * effect in the test's hands: the store lives in a temporary folder, queued work waits on a fake
 * scheduler, and background work is held in a deque. The test therefore chooses when the
 * measurement and the cleanup finish. A helper finds on-screen buttons by object name.
 */
#include "Tovik_Welmo/maintenance/ui/MaintenanceWindows.hpp"
#include "Tovik_Welmo/requests/ui/RequestWindows.hpp"
#include "core/store/Mailboxes.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Folders.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/fan/FakeScheduler.hpp"
#include "tests/ui/QtApp.hpp"

#include <QAbstractButton>
#include <deque>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

// Searches each shown top-level window for a button with this object name that is visible within
// it, and returns the first one found. Hidden windows and hidden buttons are skipped, and the
// result is null when nothing matches.
QAbstractButton* visibleButton(const char* name) {
    for (auto* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) {
            continue;
        }
        for (auto* b : w->findChildren<QAbstractButton*>(name)) {
            if (b->isVisibleTo(w)) {
                return b;
            }
        }
    }
    return nullptr;
}

// The owner approved an AI tool's cleanup and closes the window while it runs: the request is not
// answered as declined meanwhile, so the mailbox never tells the tool "nothing cleaned" for a
// cleanup that is under way; once the run ends, the request is answered with what it cleaned.
TEST(RequestWindows, ClosingWhileAnApprovedCleanupRunsDeclinesNothing) {
    test_ui::app();
    platform::fake::TempDir tmp;
    platform::ScopedOverride<const platform::Folders> folders{
        platform::foldersSlot(), std::make_shared<platform::fake::FakeFolders>(tmp.path())};
    WelmoStore::setDirectory(tmp / "store");
    auto request = CleanupSuggestion::make("disk full", {"user-caches"});
    ASSERT_TRUE(WelmoStore::submitCleanupSuggestion(request));

    testing_fan::FakeScheduler queue;
    std::deque<std::function<void()>> held;
    CleanupServices cleanup;
    cleanup.list = [](bool) {
        Cleanup::Item item;
        item.id = "user-caches";
        item.title = item.titleRu = "Caches";
        item.bytes = int64_t(1) << 30;
        return std::vector<Cleanup::Item>{item};
    };
    cleanup.run = [](const std::vector<std::string>& ids, const std::string&) {
        Cleanup::Result r;
        r.cleaned = ids;
        r.freedBytes = 1000;
        return r;
    };
    cleanup.userFoldersAllowed = [] { return true; };
    cleanup.answer = [](const CleanupSuggestion& s) { WelmoStore::answerCleanupSuggestion(s); };
    cleanup.now = [] { return welmo::Clock::now(); };
    // Background work is stored rather than run, in the order it was handed over, so each job ends
    // only when the test calls it.
    cleanup.background = [&](std::function<void()> work) { held.push_back(std::move(work)); };
    auto maintenance = std::make_shared<MaintenanceWindowsView>(queue, cleanup, DiskUsageServices{},
                                                                [](const std::optional<std::string>&) {});
    RequestWindowsView windows(
        maintenance->cleanup(), [] { return true; }, nullptr);

    windows.showCleanup(request);
    ASSERT_TRUE(windows.cleanupVisible());
    // The single held job is the size measurement. Running it, then the scheduler's ready work,
    // then Qt's events brings its result into the window, which should enable the clean button.
    ASSERT_EQ(held.size(), 1u); // the measurement
    held.front()();
    held.pop_front();
    queue.runReady();
    QCoreApplication::processEvents();

    QAbstractButton* approve = visibleButton("cleanupClean");
    ASSERT_TRUE(approve);
    ASSERT_TRUE(approve->isEnabled());
    approve->click();
    // The click should hand the cleanup run over as the one new held job. Waiting turns the event
    // loop in case it gets there through queued events.
    ASSERT_TRUE(test_ui::waitFor([&] { return held.size() == 1; }));

    maintenance->cleanupFrame()->close();
    EXPECT_EQ(WelmoStore::cleanupSuggestion(request.id)->status, "pending");
    ASSERT_TRUE(windows.cleanupRequest());
    EXPECT_EQ(windows.cleanupRequest()->status, "pending");

    // Running the held cleanup and then the queue answers the request through cleanup.answer, with
    // the ids and the 1000 freed bytes that cleanup.run returned.
    held.front()();
    held.pop_front();
    queue.runReady();
    auto answered = WelmoStore::cleanupSuggestion(request.id);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, "answered");
    EXPECT_EQ(answered->cleaned, std::vector<std::string>{"user-caches"});
    EXPECT_EQ(answered->freedBytes, 1000);
    EXPECT_TRUE(WelmoStore::pendingCleanupSuggestions().empty());
}

} // namespace
