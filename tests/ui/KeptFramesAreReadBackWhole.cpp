// A window's frame kept in the settings is read back as it was written: the window's own place and
// size, the normal ones of a maximised window, also where Qt's own restoring would shrink a window
// as high as the area; anything else is no frame, and the window opens where it would without one.

#include "Tovik_Welmo/common/ui/KeptSize.hpp"
#include "Tovik_Welmo/common/ui/ScreenFit.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/ui/QtApp.hpp"

#include <QWidget>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

TEST(KeptFrames, AreReadBackAsTheWindowHadThem) {
    test_ui::app();
    const QRect area = availableArea(QWidget());
    const QPoint at = area.topLeft();
    // A small one off the corner, and one as high as the room under a title bar.
    for (const QRect& geometry : {QRect(at + QPoint(67, 81), QSize(401, 277)),
                                  QRect(at + QPoint(3, 20), area.size() - QSize(6, 25))}) {
        QWidget window;
        window.setGeometry(geometry);
        const auto kept = readKeptFrame(window.saveGeometry());
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->geometry, geometry);
        EXPECT_FALSE(kept->maximized);
    }
    // Through the settings, onto a new window: the same place and size, whatever frame it expects.
    const QRect geometry(at + QPoint(67, 81), QSize(401, 277));
    QWidget window;
    window.setGeometry(geometry);
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    keepFrame(window, settings, "frame");
    QWidget again;
    ASSERT_TRUE(restoreFrame(again, settings, "frame"));
    EXPECT_EQ(again.geometry(), geometry);
}

TEST(KeptFrames, AnythingElseIsNoFrame) {
    test_ui::app();
    QWidget window;
    window.setGeometry(40, 50, 300, 200);
    const QByteArray whole = window.saveGeometry();
    EXPECT_FALSE(readKeptFrame(QByteArray()));
    EXPECT_FALSE(readKeptFrame("not a frame"));
    EXPECT_FALSE(readKeptFrame(whole.left(whole.size() / 2)));
    QByteArray otherMagic = whole;
    otherMagic[0] = char(otherMagic[0] ^ 0x40);
    EXPECT_FALSE(readKeptFrame(otherMagic));

    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    settings.setText("frame", "!!! no base64 frame");
    QWidget fresh;
    fresh.setGeometry(10, 10, 120, 90);
    EXPECT_FALSE(restoreFrame(fresh, settings, "frame"));
    EXPECT_FALSE(restoreFrame(fresh, settings, "nothing kept"));
    EXPECT_EQ(fresh.geometry(), QRect(10, 10, 120, 90));
}

} // namespace
