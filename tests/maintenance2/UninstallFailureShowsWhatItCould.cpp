// "Показать в папке" on an item that could not be removed: the item is handed to the desktop's file
// manager, and where the desktop has neither a file manager nor an opener the row says so rather
// than nothing happening.

#include "ModelDoubles.hpp"
#include "Tovik_Welmo/maintenance/model/UninstallModel.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallView.hpp"
#include "XDisplay.hpp"
#include "platform/fake/FakeFileManager.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"

#include <QLabel>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test;

namespace {

TEST(UninstallFailureRow, ShowingTheItemSaysWhenTheDesktopCouldNot) {
    test::app();
    for (bool works : {true, false}) {
        auto files = std::make_shared<platform::fake::FakeFileManager>();
        files->works = works;
        platform::ScopedOverride<const platform::FileManager> manager{platform::fileManagerSlot(), files};
        FakeMachine machine;
        platform::fake::MemoryUserDefaults store;
        Settings settings{store};
        ManualQueue main;
        UninstallModel model(machine.services(nullptr), settings, main);
        Uninstall::Failure f;
        f.path = "/home/owner/.config/Sketcher";
        f.reason = "busy";
        f.kind = Uninstall::Failure::Kind::other;
        f.app = "Sketcher";
        model.presetFailure({f}, "");
        UninstallView view(model, [] {});
        view.refresh();

        auto* reveal = view.findChild<QToolButton*>("reveal");
        auto* detail = view.findChild<QLabel*>("failureDetail");
        ASSERT_TRUE(reveal && detail);
        const QString before = detail->text();
        reveal->click();
        EXPECT_EQ(files->revealed(), std::vector<std::string>{f.path});
        if (works) {
            EXPECT_EQ(detail->text(), before);
        } else {
            EXPECT_EQ(detail->text().toStdString(),
                      "Не удалось показать: нет ни файлового менеджера, ни xdg-open");
        }
    }
}

} // namespace
