// The updates window after a check: where no program's source answered (offline, say) it shows a
// failure, never the green "all up to date"; where some answered it stays the green line.

#include "Tovik_Welmo/maintenance/model/UpdatesModel.hpp"
#include "Tovik_Welmo/maintenance/model/UpdatesWindowTexts.hpp"
#include "Tovik_Welmo/maintenance/ui/UpdatesView.hpp"
#include "core/common/Executor.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/maintenance2/StillUpdater.hpp"
#include "tests/ui/QtApp.hpp"

#include <QLabel>
#include <gtest/gtest.h>

using namespace welmo;
using welmo::test_maintenance::stillUpdater;

namespace {

// In these cases the failure panel is expected exactly where the failed list is as long as the
// checked count: 1 of 1 and 3 of 3 fail, while 3 checked with only 1 failed, or 2 with none, keep
// the green line.
TEST(UpdatesView, ACheckNobodyAnsweredIsAFailure) {
    test_ui::app();
    struct Case {
        int64_t checked;
        std::vector<std::string> failed;
        bool failure;
    } cases[] = {
        {1, {"Tovik Welmo"}, true},
        {3, {"Editor", "Notes", "Tovik Welmo"}, true},
        {3, {"Tovik Welmo"}, false},
        {2, {}, false},
    };
    for (const auto& c : cases) {
        // The trace shows only the checked count, so the second and third cases, both with 3, look
        // alike in a failure message.
        SCOPED_TRACE(c.checked);
        platform::fake::MemoryUserDefaults store;
        Settings settings(store);
        InlineExecutor queue;
        SelfUpdater updater(stillUpdater(), settings, queue);
        UpdatesServices services;
        // Posted background work is dropped and never run, so nothing but the report set below
        // reaches the model.
        services.background = [](std::function<void()>) {};
        UpdatesModel model(updater, services, queue);
        AppUpdates::Report report;
        report.checked = c.checked;
        report.failed = c.failed;
        // The report is set straight on the model, with no check run, before the view is built, so
        // the view is made from it.
        model.setReport(report);
        UpdatesView view(model, updater, [] {});
        // The two states are told apart by object name, and exactly one of "upToDate" and
        // "checkFailed" is expected.
        EXPECT_EQ(view.findChild<QWidget*>("upToDate") != nullptr, !c.failure);
        auto* failed = view.findChild<QWidget*>("checkFailed");
        // ASSERT ends this run when the panel's presence is wrong, so the check below only reads a
        // panel that was expected.
        ASSERT_EQ(failed != nullptr, c.failure);
        if (failed) {
            auto labels = failed->findChildren<QLabel*>();
            bool said = false;
            // The text may sit in any label under the panel, since findChildren searches all
            // descendants, so the loop only needs one match.
            for (auto* label : labels) {
                said = said || label->text().toStdString() == UpdatesWindowTexts::nothingAnsweredText();
            }
            EXPECT_TRUE(said);
        }
    }
}

} // namespace
