// The updates window opens fitted to its content and the owner can make it larger, never smaller
// than its content; a report that arrives keeps the size the owner gave it.

#include "Tovik_Welmo/maintenance/ui/UpdatesWindow.hpp"
#include "core/common/Executor.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/maintenance2/StillUpdater.hpp"
#include "tests/ui/QtApp.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace welmo;
using welmo::test_maintenance::stillUpdater;

namespace {

TEST(UpdatesWindow, TheOwnerCanMakeItLargerButNotSmallerThanItsContent) {
    test_ui::app();
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    InlineExecutor queue;
    SelfUpdater updater(stillUpdater(), settings, queue);
    UpdatesServices services;
    services.background = [](std::function<void()>) {};
    UpdatesWindow window(updater, services, queue);
    window.show();
    QCoreApplication::processEvents();
    QWidget* frame = window.window();
    ASSERT_TRUE(frame);
    const QSize opened = frame->size();
    EXPECT_NE(frame->minimumSize(), frame->maximumSize()) << "the window has a fixed size";

    frame->resize(opened + QSize(200, 300));
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->size(), opened + QSize(200, 300));
    // A finished check refits the window: it grows where it must, and keeps the owner's size.
    AppUpdates::Report report;
    report.checked = 3;
    window.model().setReport(report);
    ASSERT_TRUE(window.model().onChange);
    window.model().onChange();
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->size(), opened + QSize(200, 300));

    frame->resize(QSize(40, 40));
    QCoreApplication::processEvents();
    EXPECT_GE(frame->width(), frame->minimumSizeHint().width());
    EXPECT_GE(frame->height(), frame->minimumSizeHint().height());
}

} // namespace
