// A machine whose programs all came from its packages lists nothing to uninstall: the window then
// says what it lists and where the system's packages go, instead of staying blank.

#include "ModelDoubles.hpp"
#include "Tovik_Welmo/maintenance/model/UninstallModel.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallView.hpp"
#include "XDisplay.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test;

namespace {

// The note is looked up afresh each time because it appears and disappears as the list changes.
// The result is null when no such label exists.
QLabel* emptyNote(QWidget& view) {
    return view.findChild<QLabel*>("emptyListNote");
}

} // namespace

TEST(UninstallList, AnEmptyListSaysWhatItHoldsHere) {
    test::app();
    FakeMachine machine;
    platform::fake::MemoryUserDefaults store;
    Settings settings{store};
    ManualQueue main;
    UninstallModel model(machine.services(nullptr), settings, main);
    UninstallView view(model, [] {});

    // An empty list that is still busy must show no note. Otherwise an empty window would claim
    // there is nothing to uninstall before the listing has ended.
    model.preset({}, std::nullopt, {}, std::nullopt);
    model.presetBusy(true, false, false, false, {});
    view.refresh();
    EXPECT_FALSE(emptyNote(view)) << "not while the list is still loading";

    model.presetBusy(false, false, false, false, {});
    view.refresh();
    auto* note = emptyNote(view);
    ASSERT_TRUE(note);
    const std::string text = note->text().toStdString();
    // The note must name every one of these phrases, wherever they fall in its text.
    for (const char* word : {"AppImage", "собственной папке", "менеджер пакетов"}) {
        EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
    }

    Uninstall::App app;
    app.name = "Shaper";
    app.path = "/home/owner/Applications/Shaper.AppImage";
    model.preset({app}, std::nullopt, {}, std::nullopt);
    view.refresh();
    // A widget removed with deleteLater stays a child until the deferred delete runs. Those events
    // are flushed so findChild no longer sees the old note.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(emptyNote(view)) << "a listed program needs no note";
}
