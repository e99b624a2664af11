// The terminal's font when the profile names none: the desktop's fixed font only when it really is
// fixed-pitch; a proportional one (a desktop theme with no fixed font set) gives way to a
// monospaced family, so every cell is as wide as the next.

#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "tests/ui/QtApp.hpp"

#include <QFontInfo>
#include <QFontMetricsF>
#include <gtest/gtest.h>

using namespace welmo;

TEST(TerminalFont, AProportionalDesktopFontGivesWayToAMonospacedOne) {
    test_ui::app();
    QFont proportional(QStringLiteral("DejaVu Sans"), 11);
    if (QFontInfo(proportional).fixedPitch()) {
        GTEST_SKIP() << "no proportional font on this machine";
    }
    QFont chosen = HostTerminalView::fixedPitch(proportional);
    EXPECT_TRUE(QFontInfo(chosen).fixedPitch()) << QFontInfo(chosen).family().toStdString();
    QFontMetricsF metrics(chosen);
    EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QLatin1Char('i')),
                     metrics.horizontalAdvance(QLatin1Char('M')));
    EXPECT_DOUBLE_EQ(chosen.pointSizeF(), 11);

    // A fixed desktop font is the owner's choice and stays.
    QFont mono(QStringLiteral("DejaVu Sans Mono"), 13);
    if (QFontInfo(mono).fixedPitch()) {
        EXPECT_EQ(HostTerminalView::fixedPitch(mono), mono);
    }
}
