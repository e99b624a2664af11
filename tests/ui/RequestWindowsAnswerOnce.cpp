#include "Tovik_Welmo/ui/RequestWindows.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Folders.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/ui/QtApp.hpp"

#include <QPushButton>
#include <deque>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

// The owner approved an AI tool's cleanup and closes the window while it runs: the request is not
// answered as declined meanwhile, and the window stays until the result is in, so the mailbox does
// not show the same request again for a second approval.
TEST(RequestWindows, ClosingWhileAnApprovedCleanupRunsDeclinesNothing) {
    test_ui::app();
    platform::fake::TempDir tmp;
    platform::ScopedOverride<const platform::Folders> folders{
        platform::foldersSlot(), std::make_shared<platform::fake::FakeFolders>(tmp.path())};
    WelmoStore::setDirectory(tmp / "store");
    auto request = CleanupSuggestion::make("disk full", {"user-caches"});
    ASSERT_TRUE(WelmoStore::submitCleanupSuggestion(request));

    InlineExecutor queue;
    std::deque<std::function<void()>> held;
    RequestWindowsView windows(
        queue, [&](std::function<void()> work) { held.push_back(std::move(work)); }, [] { return true; },
        nullptr);
    windows.showCleanup(request);
    ASSERT_TRUE(windows.cleanupVisible());
    QPushButton* approve = nullptr;
    for (auto* w : QApplication::topLevelWidgets()) {
        if (auto* b = w->findChild<QPushButton*>("decisionAction"); b && w->isVisible()) {
            approve = b;
        }
    }
    ASSERT_TRUE(approve);
    approve->click();
    ASSERT_EQ(held.size(), 1u);

    approve->window()->close();
    EXPECT_EQ(WelmoStore::cleanupSuggestion(request.id)->status, "pending");
    EXPECT_TRUE(windows.cleanupVisible());
    ASSERT_TRUE(windows.cleanupRequest());
    EXPECT_EQ(windows.cleanupRequest()->status, "pending");
}

} // namespace
