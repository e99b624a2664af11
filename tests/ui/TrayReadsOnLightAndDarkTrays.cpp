// The tray item under a real X server with a real tray host (trayer), light and dark, in slots of
// 22 and 44 pixels: the slot is read off the screen, its digits are at least half the slot high and
// stand out from the tray's background, whatever the application's palette; a tray that names its
// icons' colour gets it. The grabs are kept in tray-grabs/ for whoever looks. The tray's colours
// and the pixels behind a slot are not read at every redraw: a tray that changes its colours or
// gives way to another, and pixels that change with no word from anyone, must still be seen.

#include "Tovik_Welmo/tray/ui/DockedIcon.hpp"
#include "Tovik_Welmo/tray/ui/TrayScene.hpp"
#include "platform/fake/FakeTrayBackground.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"
#include "tests/app/XServer.hpp"
#include "tests/common/AloneInItsProcess.hpp"
#include "tests/common/ScopedEnvironment.hpp"
#include "tests/common/ScopedQtLook.hpp"
#include "tests/monitor/Snapshots.hpp"
#include "tests/ui/QtApp.hpp"
#include "tests/ui/TrayUnderXvfb.hpp"
#include "tests/ui/XTrayProperty.hpp"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QToolTip>
#include <QWidget>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <xcb/xcb.h>

using namespace welmo;
using namespace welmo::test_app;
using namespace std::chrono_literals;
using namespace welmo::test_ui;

namespace {

platform::Rgb rgbOf(QRgb c) {
    return {uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c))};
}

bool grey(QRgb c) {
    return std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}) < 60;
}

// What a grab of a slot shows: its background (the commonest colour), the rows its digits span,
// and how far those stand out from the background.
struct Reading {
    QRgb background = 0;
    int top = -1;
    int bottom = -1;
    double coreContrast = 0; // reached by the tenth of the glyph pixels that stand out most
    int glyphPixels = 0;
    int height() const { return top < 0 ? 0 : bottom - top + 1; }
};

Reading read(const QImage& grab, const std::function<bool(QRgb)>& isGlyph) {
    Reading r;
    std::map<QRgb, int> counts;
    for (int y = 0; y < grab.height(); ++y) {
        for (int x = 0; x < grab.width(); ++x) {
            ++counts[grab.pixel(x, y) | 0xff000000u];
        }
    }
    r.background = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                       return a.second < b.second;
                   })->first;
    std::vector<double> contrasts;
    for (int y = 0; y < grab.height(); ++y) {
        int inRow = 0;
        for (int x = 0; x < grab.width(); ++x) {
            QRgb c = grab.pixel(x, y);
            double contrast = contrastRatio(rgbOf(c), rgbOf(r.background));
            if (contrast >= 3 && isGlyph(c)) {
                ++inRow;
                contrasts.push_back(contrast);
            }
        }
        if (inRow >= 2) {
            r.top = r.top < 0 ? y : r.top;
            r.bottom = y;
        }
    }
    r.glyphPixels = int(contrasts.size());
    if (!contrasts.empty()) {
        std::sort(contrasts.begin(), contrasts.end());
        r.coreContrast = contrasts[contrasts.size() * 9 / 10];
    }
    return r;
}

// The grab magnified, so that its pixels show.
void keep(const QImage& grab, const QString& name) {
    QDir().mkpath("tray-grabs");
    grab.save("tray-grabs/" + name + ".png");
    grab.scaled(grab.size() * 8, Qt::KeepAspectRatio, Qt::FastTransformation)
        .save("tray-grabs/" + name + "-x8.png");
}

WelmoSnapshot busyAt37() {
    WelmoSnapshot s;
    s.metrics = test_snapshots::quietMachine();
    s.metrics.cpu.usage = 0.37;
    s.assessment.level = LoadLevel::busy;
    return s;
}

} // namespace

TEST_F(TrayUnderXvfb, DigitsFillTheSlotAndReadOnLightAndDarkTrays) {
    if (elsewhere) {
        return;
    }
    // A light palette, as on a desktop whose panel is dark: the glyphs must not follow it.
    test_common::ScopedQtLook look;
    QPalette light;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    light.setColor(QPalette::WindowText, QColor(20, 20, 20));
    QApplication::setPalette(light);

    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    auto services = MonitorServices::inert();
    services.sample = [] { return busyAt37(); };
    TrayScene scene(settings, std::move(services), [] { return QSystemTrayIcon::isSystemTrayAvailable(); },
                    {});
    ASSERT_TRUE(test_ui::waitFor([&] { return scene.monitor().core().snapshot().has_value(); }));

    const Tray trays[] = {{"light", "0xffffff", 24},
                          {"dark", "0x202020", 24},
                          {"light", "0xffffff", 46},
                          {"dark", "0x202020", 46}};
    for (const auto& tray : trays) {
        SCOPED_TRACE(std::string(tray.name) + " tray " + std::to_string(tray.height) + " high");
        Background trayer({kTrayer, "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                           std::to_string(tray.height), "--transparent", "true", "--alpha", "0", "--tint",
                           tray.tint, "--SetDockType", "true"},
                          x->env(), tmp / "trayer");
        ASSERT_TRUE(test_ui::waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15000))
            << "trayer took no tray: " << trayer.errors();
        scene.refresh();
        auto& item = *scene.items()[0];
        ASSERT_EQ(item.slotCount(), 1u);
        int side = tray.height - 2;
        QRect at;
        // Docked into the new tray, and inked for its background once the next sample is drawn.
        bool dark = std::string(tray.name) == "dark";
        ASSERT_TRUE(test_ui::waitFor(
            [&] {
                at = item.trayIcon(0)->geometry();
                SlotInk ink = item.slotInk(0);
                return at.width() == side && !ink.outline && ink.darkBackground == dark;
            },
            20000))
            << "slot " << at.width() << "×" << at.height() << "; " << trayer.errors();
        // The grab once the new ink is on the screen; the tray may still move a slot that grew.
        QImage grab;
        Reading r;
        bool glyphLight = dark;
        auto isGlyph = [&](QRgb c) { return grey(c) && (qGray(c) > 128) == glyphLight; };
        test_ui::waitFor(
            [&] {
                at = item.trayIcon(0)->geometry();
                grab = QGuiApplication::primaryScreen()
                           ->grabWindow(0, at.x(), at.y(), at.width(), at.height())
                           .toImage();
                r = read(grab, isGlyph);
                // A tray just started may not have painted its own background behind the slot yet.
                return r.height() * 2 >= side && (qGray(r.background) > 128) == !dark &&
                       r.glyphPixels > side * 2;
            },
            20000);
        QString base = QString("%1-%2").arg(tray.name).arg(side);
        keep(grab, "slot-" + base);
        keep(QGuiApplication::primaryScreen()
                 ->grabWindow(0, at.x() - 8, 0, at.width() + 16, tray.height)
                 .toImage(),
             "tray-" + base);

        EXPECT_EQ(grab.size(), QSize(side, side));
        EXPECT_EQ(qGray(r.background) > 128, !dark) << std::hex << r.background;
        EXPECT_GE(r.height() * 2, side) << "digits span rows " << r.top << " to " << r.bottom;
        EXPECT_GT(r.glyphPixels, side * 2);
        EXPECT_GE(r.coreContrast, 7.0);
        // Nothing of the palette's dark text on a dark tray.
        if (dark) {
            EXPECT_EQ(read(grab, [](QRgb c) { return grey(c) && qGray(c) < 60; }).glyphPixels, 0);
        }
        trayer.stop();
        ASSERT_TRUE(test_ui::waitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    }
}

TEST_F(TrayUnderXvfb, ATrayThatNamesItsIconsColourGetsIt) {
    if (elsewhere) {
        return;
    }
    Background trayer({kTrayer, "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                       "24", "--transparent", "true", "--alpha", "0", "--tint", "0xffffff"},
                      x->env(), tmp / "trayer");
    ASSERT_TRUE(test_ui::waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15000))
        << "trayer took no tray: " << trayer.errors();
    // A deep blue foreground on the white tray.
    ASSERT_TRUE(test_ui::setTrayColours(
        x->display, {0x1000, 0x2000, 0xc000, 0xffff, 0, 0, 0xffff, 0x8000, 0, 0, 0xffff, 0}));

    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    auto services = MonitorServices::inert();
    services.sample = [] { return busyAt37(); };
    TrayScene scene(settings, std::move(services), [] { return QSystemTrayIcon::isSystemTrayAvailable(); },
                    {});
    auto& item = *scene.items()[0];
    ASSERT_TRUE(test_ui::waitFor(
        [&] { return item.slotCount() == 1 && item.slotInk(0).glyph == QColor(16, 32, 192); }, 20000));
    QRect at = item.trayIcon(0)->geometry();
    QImage grab;
    test_ui::waitFor(
        [&] {
            at = item.trayIcon(0)->geometry();
            grab = QGuiApplication::primaryScreen()
                       ->grabWindow(0, at.x(), at.y(), at.width(), at.height())
                       .toImage();
            return read(grab, [](QRgb c) { return qBlue(c) > 150 && qRed(c) < 60; }).glyphPixels > 0;
        },
        20000);
    keep(grab, "slot-named-colour");
    Reading r = read(grab, [](QRgb c) { return qBlue(c) > 150 && qRed(c) < 60; });
    EXPECT_GE(r.height() * 2, at.height());
}

TEST_F(TrayUnderXvfb, TheTraysColoursAreReadAgainWhenItChangesThemOrAnotherTrayTakesOver) {
    if (elsewhere) {
        return;
    }
    const std::vector<std::string> trayerArguments = {
        kTrayer, "--edge",        "top",  "--align", "right", "--widthtype", "request", "--height",
        "24",    "--transparent", "true", "--alpha", "0",     "--tint",      "0xffffff"};
    const std::array<uint16_t, 12> blue = {0x1000, 0x2000, 0xc000, 0xffff, 0,      0,
                                           0xffff, 0x8000, 0,      0,      0xffff, 0};
    const std::array<uint16_t, 12> red = {0xc000, 0x1000, 0x1000, 0xffff, 0,      0,
                                          0xffff, 0x8000, 0,      0,      0xffff, 0};
    const std::array<uint16_t, 12> green = {0x1000, 0xa000, 0x1000, 0xffff, 0,      0,
                                            0xffff, 0x8000, 0,      0,      0xffff, 0};
    auto foreground = [](const std::array<uint16_t, 12>& c) {
        return platform::Rgb{uint8_t(c[0] >> 8), uint8_t(c[1] >> 8), uint8_t(c[2] >> 8)};
    };
    auto background = platform::makeX11TrayBackground();
    auto seen = [&]() -> std::optional<platform::Rgb> {
        auto colours = background->trayColours();
        return colours ? std::optional(colours->foreground) : std::nullopt;
    };

    auto first = std::make_unique<Background>(trayerArguments, x->env(), tmp / "trayer");
    ASSERT_TRUE(test_ui::waitFor([&] { return test_ui::setTrayColours(x->display, blue); }, 15000))
        << "trayer took no tray: " << first->errors();
    ASSERT_TRUE(test_ui::waitFor([&] { return seen() == foreground(blue); }));

    // The same tray, other colours: it says so with a property change.
    uint64_t before = background->changes();
    ASSERT_TRUE(test_ui::setTrayColours(x->display, red));
    EXPECT_TRUE(test_ui::waitFor([&] { return seen() == foreground(red); }));
    EXPECT_NE(background->changes(), before);

    // Another tray in its place, at the same spot, with colours of its own.
    first->stop();
    first.reset();
    Background second(trayerArguments, x->env(), tmp / "trayer2");
    ASSERT_TRUE(test_ui::waitFor([&] { return test_ui::setTrayColours(x->display, green); }, 15000))
        << "trayer took no tray: " << second.errors();
    EXPECT_TRUE(test_ui::waitFor([&] { return seen() == foreground(green); }));
}

TEST_F(TrayUnderXvfb, TheSlotFollowsWhatLiesBehindItWithOrWithoutWord) {
    if (elsewhere) {
        return;
    }
    // The slot docks in a real tray; what it sees behind itself is the test's to say.
    auto screen = std::make_shared<platform::fake::FakeTrayBackground>();
    platform::ScopedOverride behind(platform::trayBackgroundSlot(),
                                    std::shared_ptr<platform::TrayBackground>(screen));
    Background trayer({kTrayer, "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                       "24", "--transparent", "true", "--alpha", "0", "--tint", "0xffffff"},
                      x->env(), tmp / "trayer");
    ASSERT_TRUE(test_ui::waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15000))
        << "trayer took no tray: " << trayer.errors();

    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    auto services = MonitorServices::inert();
    services.sample = [] { return busyAt37(); };
    TrayScene scene(settings, std::move(services), [] { return QSystemTrayIcon::isSystemTrayAvailable(); },
                    {});
    ASSERT_TRUE(test_ui::waitFor([&] { return scene.monitor().core().snapshot().has_value(); }));
    scene.refresh();
    auto& item = *scene.items()[0];
    ASSERT_TRUE(test_ui::waitFor([&] { return item.slotCount() == 1 && !item.slotInk(0).outline; }, 20000));
    EXPECT_FALSE(item.slotInk(0).darkBackground);

    // The X server's word that the tray changed: seen at the next redraw.
    screen->screen = {32, 32, 32};
    ++screen->changed;
    scene.refresh();
    EXPECT_TRUE(item.slotInk(0).darkBackground);
    EXPECT_EQ(item.slotInk(0).glyph, QColor(Qt::white));

    // No word at all, as when the wallpaper behind a transparent tray changes: seen within ten
    // redraws.
    screen->screen = {255, 255, 255};
    for (int i = 0; i < 10 && item.slotInk(0).darkBackground; ++i) {
        scene.refresh();
    }
    EXPECT_FALSE(item.slotInk(0).darkBackground);
    EXPECT_EQ(item.slotInk(0).glyph, QColor(Qt::black));
}
