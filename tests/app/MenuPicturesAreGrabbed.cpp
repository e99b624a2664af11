// The label tool's pictures of the items' menu, drawn off screen: the menu and its menu-bar submenu,
// open, on a light and on a dark appearance, with the chosen metrics ticked.

#include "core/common/ChildProcess.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/app/AppEnvironment.hpp"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_app;

TEST(MenuPictures, BothMenusInBothAppearances) {
    platform::fake::TempDir tmp;
    std::string folder = std::string(LABELS_DIR) + "/menus";
    ChildSpec spec;
    spec.program = LABEL_TOOL;
    spec.arguments = {"menus", folder, "--metrics", "memory,cpu"};
    spec.environment = with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"});
    spec.captureError = true;
    auto r = runChild(spec);
    ASSERT_TRUE(r.succeeded()) << r.error;

    for (const char* menu : {"menu", "bar-metrics-menu"}) {
        QImage light(QString::fromStdString(folder + "/" + menu + "-light.png"));
        QImage dark(QString::fromStdString(folder + "/" + menu + "-dark.png"));
        ASSERT_FALSE(light.isNull()) << menu;
        ASSERT_FALSE(dark.isNull()) << menu;
        EXPECT_EQ(light.size(), dark.size()) << menu;
        // The background of the last row, below every item.
        QColor lightPanel = light.pixelColor(light.width() / 2, light.height() - 2);
        QColor darkPanel = dark.pixelColor(dark.width() / 2, dark.height() - 2);
        EXPECT_GE(lightPanel.lightness(), 128) << menu;
        EXPECT_LT(darkPanel.lightness(), 128) << menu;
    }
    // Seven metrics, two titled choices of two each: a tall submenu, wide enough for its titles.
    QImage sub(QString::fromStdString(folder + "/bar-metrics-menu-light.png"));
    QImage top(QString::fromStdString(folder + "/menu-light.png"));
    EXPECT_GT(sub.height(), 4 * top.height());
    EXPECT_GT(sub.width(), top.width());
}
