// The tray item under a real X server with a real tray host (trayer), light and dark, in slots of
// 22 and 44 pixels: the slot is read off the screen, its digits are at least half the slot high and
// stand out from the tray's background, whatever the application's palette; a tray that names its
// icons' colour gets it. The grabs are kept in tray-grabs/ for whoever looks. The tray's colours
// and the pixels behind a slot are not read at every redraw: a tray that changes its colours or
// gives way to another, and pixels that change with no word from anyone, must still be seen.
// The docked icon itself: it redraws without waiting on the server, draws again where it was
// hidden, docks in each tray that comes (with alpha where the tray offers it), takes clicks and
// shows its tool tip; it believes no other client's made-up events, docks again when its window
// is destroyed, never stands alone on the desktop, and counts Qt's pixels on a scaled second screen.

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

struct Tray {
    const char* name;
    const char* tint;
    int height; // of the panel; its slots are two pixels less
};

// A private X server, trayer at hand, and the application on that display for one test; the
// application goes before its server.
class TrayUnderXvfb : public ::testing::Test {
  protected:
    void SetUp() override {
        // Among other tests of one process, it runs in a process of its own: the tests' body
        // returns at once when `elsewhere` is set.
        if (test_common::ranAloneElsewhere()) {
            elsewhere = true;
            return;
        }
        x.emplace(tmp, environmentIn(tmp));
        if (!x->skipped.empty()) {
            GTEST_SKIP() << x->skipped;
        }
        ASSERT_TRUE(platform::pathExists(kTrayer)) << "trayer is missing: scripts/install-deps installs it";
        beforeTheApplication();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        environment.set("DISPLAY", x->display);
        environment.set("QT_QPA_PLATFORM", "xcb");
        app_.emplace(argc_, argv_);
    }

    // What a fixture sets up on the server before the application connects to it.
    virtual void beforeTheApplication() {}

    test_common::ScopedEnvironment environment;
    bool elsewhere = false;
    platform::fake::TempDir tmp;
    std::optional<XServer> x;

  private:
    int argc_ = 1;
    char name_[8] = "test_ui";
    char* argv_[2] = {name_, nullptr};
    std::optional<QApplication> app_;
};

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

namespace {

// The colour of the middle of `at` on the screen.
QColor middleOf(const QRect& at) {
    QImage grab =
        QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
    return grab.isNull() ? QColor() : grab.pixelColor(grab.width() / 2, grab.height() / 2);
}

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
}

// An icon that is all one colour, which the test changes.
struct PlainIcon {
    QColor colour{0, 160, 0};
    // The widest and the tallest it was asked to draw.
    QSize largest;
    DockedIcon icon{[this](QSize size) {
        largest = largest.expandedTo(size);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(colour);
        return image;
    }};
    bool shows(const QColor& c) {
        QRect at = icon.geometry();
        return icon.isDocked() && !at.isEmpty() && near(middleOf(at), c);
    }
};

// A tray of the test's own, on a connection of its own: it takes the selection from whoever holds
// it, names a visual with alpha where the server has one, and takes in the icons that ask.
class AlphaTray {
  public:
    // A tray that does not keep its icons loses them with its own windows when it goes.
    explicit AlphaTray(const std::string& display, bool keepsIcons = true, int left = 300)
        : keepsIcons_(keepsIcons), c_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(c_)) {
            return;
        }
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        root_ = screen->root;
        auto atom = [&](const char* name) {
            auto* r =
                xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
            xcb_atom_t a = r ? r->atom : XCB_NONE;
            std::free(r);
            return a;
        };
        selection_ = atom("_NET_SYSTEM_TRAY_S0");
        opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
            if (d.data->depth == 32 && d.data->visuals_len > 0) {
                alphaVisual = xcb_depth_visuals(d.data)->visual_id;
            }
        }
        window = xcb_generate_id(c_);
        const uint32_t values[] = {0x336699, 1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, root_, int16_t(left), 0, 200, 30, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c_, window);
        if (alphaVisual) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, atom("_NET_SYSTEM_TRAY_VISUAL"),
                                XCB_ATOM_VISUALID, 32, 1, &alphaVisual);
        }
        manager_ = atom("MANAGER");
        announce();
    }
    ~AlphaTray() { xcb_disconnect(c_); }

    // Takes the selection and says so on the root window.
    void announce() {
        xcb_set_selection_owner(c_, window, selection_, XCB_CURRENT_TIME);
        xcb_client_message_event_t announce{};
        announce.response_type = XCB_CLIENT_MESSAGE;
        announce.format = 32;
        announce.window = root_;
        announce.type = manager_;
        announce.data.data32[0] = XCB_CURRENT_TIME;
        announce.data.data32[1] = selection_;
        announce.data.data32[2] = window;
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&announce));
        xcb_flush(c_);
    }

    // Puts `icon` back on the root window, mapped, as a tray letting go of it carelessly does.
    void letGo(uint32_t icon) {
        xcb_reparent_window(c_, icon, root_, 0, 0);
        xcb_map_window(c_, icon);
        xcb_flush(c_);
    }
    void resize(uint32_t icon, int width, int height) {
        const uint32_t size[] = {uint32_t(width), uint32_t(height)};
        xcb_configure_window(c_, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(c_);
    }
    // Takes `icon` in again at the place it has.
    void retake(uint32_t icon) {
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, icon), nullptr);
        if (g) {
            xcb_reparent_window(c_, icon, window, g->x, g->y);
        }
        std::free(g);
        xcb_flush(c_);
    }
    void destroy(uint32_t icon) {
        xcb_destroy_window(c_, icon);
        xcb_flush(c_);
    }
    // Where the server has `window` on the screen.
    QPoint placeOf(uint32_t window) {
        auto* t =
            xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr);
        QPoint at = t ? QPoint(t->dst_x, t->dst_y) : QPoint(-1, -1);
        std::free(t);
        return at;
    }
    bool viewable(uint32_t icon) {
        auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, icon), nullptr);
        const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return shown;
    }

    // Takes in the icons that asked to dock since the last call, side by side.
    void serve() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE && m->type == opcode_ &&
                m->data.data32[1] == 0) {
                xcb_window_t icon = m->data.data32[2];
                // Kept when the tray goes, as a tray's icons are.
                if (keepsIcons_) {
                    xcb_change_save_set(c_, XCB_SET_MODE_INSERT, icon);
                }
                xcb_reparent_window(c_, icon, window, int16_t(4 + 26 * docked), 4);
                const uint32_t size[] = {22, 22};
                xcb_configure_window(c_, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                xcb_map_window(c_, icon);
                ++docked;
            }
            std::free(e);
        }
        xcb_flush(c_);
    }

    // The depth of `icon`'s window and its parent, as the server has them.
    std::pair<int, uint32_t> depthAndParent(uint32_t icon) {
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, icon), nullptr);
        auto* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, icon), nullptr);
        std::pair<int, uint32_t> r{g ? g->depth : 0, t ? t->parent : 0};
        std::free(g);
        std::free(t);
        return r;
    }

    xcb_window_t window = 0;
    xcb_visualid_t alphaVisual = 0;
    int docked = 0;

  private:
    bool keepsIcons_;
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    xcb_atom_t selection_ = 0;
    xcb_atom_t opcode_ = 0;
    xcb_atom_t manager_ = 0;
};

// Another client of the display, with no business with the icon: it makes up events and sends them
// where the icon listens, and resizes windows that are not its own.
class Intruder {
  public:
    explicit Intruder(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~Intruder() { xcb_disconnect(c_); }

    // Sends `event` (one of X's 32-byte events) to those listening for `window`'s structure.
    template <typename Event> void forge(uint32_t window, Event event) {
        char bytes[32] = {};
        static_assert(sizeof(Event) <= sizeof bytes);
        std::memcpy(bytes, &event, sizeof event);
        xcb_send_event(c_, 0, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY, bytes);
    }
    void resize(uint32_t window, int width, int height) {
        const uint32_t size[] = {uint32_t(width), uint32_t(height)};
        xcb_configure_window(c_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    }
    // Once the server has done all it was sent.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_window_t root = 0;

  private:
    xcb_connection_t* c_;
};

// A window manager of the test's own: it is asked to map the top-level windows that are not
// override-redirect, and maps none.
class RecordingWindowManager {
  public:
    explicit RecordingWindowManager(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        auto* error =
            xcb_request_check(c_, xcb_change_window_attributes_checked(c_, root, XCB_CW_EVENT_MASK, &mask));
        managing = error == nullptr;
        std::free(error);
    }
    ~RecordingWindowManager() { xcb_disconnect(c_); }

    // Every window it was asked to map so far.
    const std::set<uint32_t>& askedToMap() {
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            if ((e->response_type & 0x7f) == XCB_MAP_REQUEST) {
                asked_.insert(reinterpret_cast<xcb_map_request_event_t*>(e)->window);
            }
            std::free(e);
        }
        return asked_;
    }

    bool managing = false;

  private:
    xcb_connection_t* c_;
    std::set<uint32_t> asked_;
};

// Qt's word of X errors on its connection, gathered while this lives. Some Qt versions print them,
// others only say them to those who ask.
class XErrorsSeen {
  public:
    XErrorsSeen() {
        all().clear();
        QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.xcb.debug=true"));
        previous() = qInstallMessageHandler(&XErrorsSeen::gather);
    }
    ~XErrorsSeen() {
        qInstallMessageHandler(previous());
        QLoggingCategory::setFilterRules(QString());
    }
    std::string text() const { return all(); }

  private:
    static void gather(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (message.contains(QLatin1String("XCB error"))) {
            all() += message.toStdString() + "\n";
        }
        const bool asked =
            type == QtDebugMsg && context.category && qstrcmp(context.category, "qt.qpa.xcb") == 0;
        if (previous() && !asked) {
            previous()(type, context, message);
        }
    }
    static QtMessageHandler& previous() {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static std::string& all() {
        static std::string text;
        return text;
    }
};

} // namespace

TEST_F(TrayUnderXvfb, AnIconRedrawsWithoutWaitingOnTheServerAndComesBackWhenUncovered) {
    if (elsewhere) {
        return;
    }
    Background trayer({kTrayer, "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                       "24", "--transparent", "false", "--tint", "0xececec"},
                      x->env(), tmp / "trayer");
    PlainIcon plain;
    plain.icon.show();
    ASSERT_TRUE(test_ui::waitFor([&] { return plain.shows(plain.colour); }, 20000))
        << "the icon never showed on the tray: " << trayer.errors();

    // The server stopped: a redraw and the events after it must not wait for its answer.
    std::mutex lock;
    std::condition_variable done;
    bool drawn = false;
    bool waited = false;
    ASSERT_EQ(::kill(x->serverPid(), SIGSTOP), 0);
    std::thread watch([&] {
        std::unique_lock<std::mutex> held(lock);
        waited = !done.wait_for(held, 20s, [&] { return drawn; });
        ::kill(x->serverPid(), SIGCONT);
    });
    plain.colour = QColor(200, 0, 0);
    plain.icon.redraw();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    {
        std::lock_guard<std::mutex> held(lock);
        drawn = true;
    }
    done.notify_one();
    watch.join();
    EXPECT_FALSE(waited) << "the redraw waited on the stopped server";
    EXPECT_TRUE(test_ui::waitFor([&] { return plain.shows(plain.colour); }, 20000))
        << "the new colour never showed";

    // A window over the icon, gone again: the icon draws itself anew where it was hidden.
    const QRect at = plain.icon.geometry();
    QWidget cover(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    cover.setStyleSheet("background: #ffff00");
    cover.setGeometry(at.adjusted(-4, -4, 4, 4));
    cover.show();
    ASSERT_TRUE(test_ui::waitFor([&] { return near(middleOf(at), QColor(255, 255, 0)); }, 20000));
    cover.hide();
    EXPECT_TRUE(test_ui::waitFor([&] { return plain.shows(plain.colour); }, 20000))
        << "not drawn again when uncovered";
}

TEST_F(TrayUnderXvfb, AnIconDocksInEveryTrayThatComesAndDrawsWithAlphaWhereTheTrayOffersIt) {
    if (elsewhere) {
        return;
    }
    auto first = std::make_unique<Background>(
        std::vector<std::string>{kTrayer, "--edge", "top", "--align", "right", "--widthtype", "request",
                                 "--height", "24", "--transparent", "false", "--tint", "0xececec"},
        x->env(), tmp / "trayer");
    PlainIcon plain;
    plain.icon.show();
    ASSERT_TRUE(test_ui::waitFor([&] { return plain.shows(plain.colour); }, 20000))
        << "the icon never showed on the tray: " << first->errors();

    // Another tray takes over: the icon goes to it, in its visual with alpha.
    {
        AlphaTray tray(x->display);
        ASSERT_NE(tray.window, 0u);
        ASSERT_TRUE(test_ui::waitFor(
            [&] {
                tray.serve();
                return plain.icon.isDocked() &&
                       tray.depthAndParent(plain.icon.window()).second == tray.window &&
                       plain.shows(plain.colour);
            },
            20000))
            << "the icon never docked in the second tray";
        if (tray.alphaVisual) {
            EXPECT_EQ(tray.depthAndParent(plain.icon.window()).first, 32);
        }
        EXPECT_EQ(tray.docked, 1);
        plain.colour = QColor(0, 0, 220);
        plain.icon.redraw();
        EXPECT_TRUE(test_ui::waitFor([&] { return plain.shows(plain.colour); }, 20000));
    }
    // That tray gone and none left (the first gave up the selection): the icon waits for the next.
    first->stop();
    first.reset();
    EXPECT_TRUE(test_ui::waitFor([&] { return !plain.icon.isDocked() && plain.icon.window() == 0; }, 20000));
    Background next({kTrayer, "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                     "--transparent", "false", "--tint", "0xececec"},
                    x->env(), tmp / "trayer2");
    EXPECT_TRUE(test_ui::waitFor([&] { return plain.shows(plain.colour); }, 20000))
        << "the icon never docked in the next tray: " << next.errors();
}

TEST_F(TrayUnderXvfb, AnIconTakesClicksAndShowsItsToolTip) {
    if (elsewhere) {
        return;
    }
    if (!platform::pathExists(kXdotool)) {
        GTEST_SKIP() << "xdotool is not installed (scripts/install-deps installs it)";
    }
    Background trayer({kTrayer, "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                       "24", "--transparent", "false", "--tint", "0xececec"},
                      x->env(), tmp / "trayer");
    PlainIcon plain;
    plain.icon.setToolTip("Нагрузка: 37 %");
    plain.icon.show();
    ASSERT_TRUE(test_ui::waitFor([&] { return plain.shows(plain.colour); }, 20000))
        << "the icon never showed on the tray: " << trayer.errors();
    std::optional<QPoint> activated;
    std::optional<QPoint> menu;
    QObject::connect(&plain.icon, &DockedIcon::activated, [&](QPoint p) { activated = p; });
    QObject::connect(&plain.icon, &DockedIcon::contextMenuRequested, [&](QPoint p) { menu = p; });
    const QRect at = plain.icon.geometry();
    // Over the icon, but off its middle, where the click then moves the pointer.
    ASSERT_TRUE(x->xdotool(
        {"mousemove", "--sync", std::to_string(at.center().x() - 4), std::to_string(at.center().y() - 4)}));
    EXPECT_TRUE(
        test_ui::waitFor([] { return QToolTip::isVisible() && QToolTip::text() == "Нагрузка: 37 %"; }, 20000))
        << "no tool tip over the icon";

    ASSERT_TRUE(x->click(at.center().x(), at.center().y()));
    ASSERT_TRUE(test_ui::waitFor([&] { return activated.has_value(); }, 20000)) << "the click never came";
    EXPECT_TRUE(at.adjusted(-1, -1, 1, 1).contains(*activated)) << activated->x() << "," << activated->y();
    EXPECT_FALSE(menu);
    EXPECT_TRUE(test_ui::waitFor([] { return !QToolTip::isVisible(); }, 20000))
        << "the tool tip stays over a click";

    activated.reset();
    // The pointer is still there (xdotool's --sync would wait for a move that never comes).
    ASSERT_TRUE(x->xdotool({"click", "3"}));
    ASSERT_TRUE(test_ui::waitFor([&] { return menu.has_value(); }, 20000)) << "the right click never came";
    EXPECT_TRUE(at.adjusted(-1, -1, 1, 1).contains(*menu));
    EXPECT_FALSE(activated);
}

TEST_F(TrayUnderXvfb, AnIconTakesNoOtherClientsWordForItsPlaceAndDrawsAtASaneSize) {
    if (elsewhere) {
        return;
    }
    XErrorsSeen errors;
    AlphaTray tray(x->display);
    ASSERT_NE(tray.window, 0u);
    PlainIcon plain;
    plain.icon.show();
    ASSERT_TRUE(test_ui::waitFor(
        [&] {
            tray.serve();
            return plain.shows(plain.colour);
        },
        20000));
    const uint32_t window = plain.icon.window();
    const QSize docked = plain.icon.geometry().size();

    // Made up by another client: the icon is back on the root window, 1×1, and the tray is gone.
    Intruder intruder(x->display);
    xcb_reparent_notify_event_t reparented{};
    reparented.response_type = XCB_REPARENT_NOTIFY;
    reparented.event = reparented.window = window;
    reparented.parent = intruder.root;
    intruder.forge(window, reparented);
    xcb_configure_notify_event_t configured{};
    configured.response_type = XCB_CONFIGURE_NOTIFY;
    configured.event = configured.window = window;
    configured.width = configured.height = 1;
    intruder.forge(window, configured);
    xcb_destroy_notify_event_t destroyed{};
    destroyed.response_type = XCB_DESTROY_NOTIFY;
    destroyed.event = destroyed.window = tray.window;
    intruder.forge(tray.window, destroyed);
    intruder.sync();
    // The tray's own word comes after all that (not a configure event, which Qt would let replace
    // the made-up one): it takes the icon in again where it is.
    const uint64_t moves = plain.icon.moves();
    tray.retake(window);
    EXPECT_TRUE(test_ui::waitFor([&] { return plain.icon.moves() != moves; }, 20000));
    EXPECT_EQ(plain.icon.window(), window) << "docked again at a made-up word";
    EXPECT_TRUE(plain.icon.isDocked());
    EXPECT_EQ(plain.icon.geometry().size(), docked);
    EXPECT_TRUE(test_ui::waitFor([&] { return plain.shows(plain.colour); }, 20000));

    // A real size no tray gives, which any client may set: not drawn at that size.
    intruder.resize(window, 4000, 4000);
    intruder.sync();
    EXPECT_TRUE(test_ui::waitFor([&] { return plain.icon.geometry().size() == QSize(4000, 4000); }, 20000));
    EXPECT_LE(plain.largest.width(), 1024);
    EXPECT_LE(plain.largest.height(), 1024);
    tray.resize(window, 24, 24);
    plain.colour = QColor(0, 0, 220);
    EXPECT_TRUE(test_ui::waitFor(
        [&] { return plain.icon.geometry().size() == QSize(24, 24) && plain.shows(plain.colour); }, 20000));
    EXPECT_EQ(errors.text(), "");
}

TEST_F(TrayUnderXvfb, AnIconWhoseWindowIsDestroyedDocksAgainWithoutXErrors) {
    if (elsewhere) {
        return;
    }
    XErrorsSeen errors;
    PlainIcon plain;
    {
        AlphaTray tray(x->display);
        ASSERT_NE(tray.window, 0u);
        plain.icon.show();
        ASSERT_TRUE(test_ui::waitFor(
            [&] {
                tray.serve();
                return plain.shows(plain.colour);
            },
            20000));
        // The tray, or any client, destroys the icon's window: the icon docks again in the same tray.
        const uint32_t first = plain.icon.window();
        tray.destroy(first);
        EXPECT_TRUE(test_ui::waitFor(
            [&] {
                tray.serve();
                return plain.icon.window() != first && plain.icon.isDocked() && plain.shows(plain.colour);
            },
            20000))
            << "never docked again";
        EXPECT_EQ(tray.docked, 2);
    }
    // A tray that does not keep its icons goes, and the icon's window with it: the icon waits for
    // the next tray.
    {
        AlphaTray tray(x->display, false);
        ASSERT_TRUE(test_ui::waitFor(
            [&] {
                tray.serve();
                return plain.icon.isDocked() &&
                       tray.depthAndParent(plain.icon.window()).second == tray.window;
            },
            20000));
    }
    EXPECT_TRUE(test_ui::waitFor([&] { return plain.icon.window() == 0; }, 20000));
    Background trayer({kTrayer, "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                       "24", "--transparent", "false", "--tint", "0xececec"},
                      x->env(), tmp / "trayer");
    EXPECT_TRUE(test_ui::waitFor([&] { return plain.shows(plain.colour); }, 20000))
        << "the icon never showed on the tray: " << trayer.errors();
    EXPECT_EQ(errors.text(), "");
}

TEST_F(TrayUnderXvfb, AnIconNeverStandsAloneOnTheDesktop) {
    if (elsewhere) {
        return;
    }
    RecordingWindowManager wm(x->display);
    ASSERT_TRUE(wm.managing);
    auto tray = std::make_unique<AlphaTray>(x->display);
    ASSERT_NE(tray->window, 0u);
    PlainIcon plain;
    plain.icon.show();
    ASSERT_TRUE(test_ui::waitFor(
        [&] {
            tray->serve();
            return plain.shows(plain.colour);
        },
        20000));
    const uint32_t first = plain.icon.window();

    // The tray lets go of the icon onto the root window, mapped: it leaves the screen, and docks
    // again once the tray says it is ready.
    tray->letGo(first);
    EXPECT_TRUE(test_ui::waitFor([&] { return !plain.icon.isDocked() && !tray->viewable(first); }, 20000));
    tray->announce();
    EXPECT_TRUE(test_ui::waitFor(
        [&] {
            tray->serve();
            return plain.icon.isDocked() && plain.shows(plain.colour);
        },
        20000))
        << "not docked again when the tray came back";
    const uint32_t second = plain.icon.window();

    // The tray goes: the server puts the icon it kept back on the root window, mapped.
    tray.reset();
    EXPECT_TRUE(test_ui::waitFor([&] { return plain.icon.window() == 0; }, 20000));
    // Never a top-level window for the window manager to frame and list.
    const auto& asked = wm.askedToMap();
    EXPECT_FALSE(asked.count(first));
    EXPECT_FALSE(asked.count(second));
}

TEST_F(TrayUnderXvfb, AnIconAsksEachNewTrayForTheUsualSlot) {
    if (elsewhere) {
        return;
    }
    const std::vector<std::string> trayerArguments = {
        kTrayer,    "--edge", "top",           "--align", "right",  "--widthtype", "request",
        "--height", "24",     "--transparent", "false",   "--tint", "0xececec"};
    auto first = std::make_unique<Background>(trayerArguments, x->env(), tmp / "trayer");
    PlainIcon plain;
    plain.icon.show();
    ASSERT_TRUE(test_ui::waitFor([&] { return plain.shows(plain.colour); }, 20000))
        << "the icon never showed on the tray: " << first->errors();
    // A square as high as a tall tray's slot, which this tray grants as a wider slot.
    plain.icon.askForSquare(44);
    ASSERT_TRUE(test_ui::waitFor([&] { return plain.icon.geometry().width() == 44; }, 20000))
        << plain.icon.geometry().width();
    first->stop();
    first.reset();
    ASSERT_TRUE(test_ui::waitFor([&] { return plain.icon.window() == 0; }, 20000));
    // The next tray knows nothing of the last one's slots.
    Background next(trayerArguments, x->env(), tmp / "trayer2");
    EXPECT_TRUE(test_ui::waitFor([&] { return plain.shows(plain.colour); }, 20000))
        << "the icon never showed on the tray: " << next.errors();
    EXPECT_TRUE(test_ui::waitFor([&] { return plain.icon.geometry().size() == QSize(22, 22); }, 20000))
        << plain.icon.geometry().width() << "×" << plain.icon.geometry().height();
}

namespace {

// Two screens side by side on one X server, and Qt at twice its scale: Qt keeps each screen's
// corner where the X server has it and scales from there, so the right screen's pixels are not
// the X server's halved.
class TrayUnderXvfbOnTwoScreensAtTwiceTheScale : public TrayUnderXvfb {
  protected:
    void beforeTheApplication() override {
        if (!platform::pathExists(kXrandr)) {
            GTEST_SKIP() << "xrandr is not installed (scripts/install-deps installs it)";
        }
        // Xvfb's one output becomes the left screen; the right one has none.
        const std::vector<std::vector<std::string>> monitors = {
            {"--setmonitor", "left", "512/135x768/203+0+0", "screen"},
            {"--setmonitor", "right", "512/135x768/203+512+0", "none"}};
        for (const auto& monitor : monitors) {
            ChildSpec spec;
            spec.program = kXrandr;
            spec.arguments = monitor;
            spec.environment = x->env();
            spec.errorToOutput = true;
            auto run = runChild(spec);
            if (!run.succeeded()) {
                GTEST_SKIP() << "this X server takes no second screen: " << run.output;
            }
        }
        environment.set("QT_SCALE_FACTOR", "2");
    }

    static constexpr const char* kXrandr = "/usr/bin/xrandr";
};

} // namespace

TEST_F(TrayUnderXvfbOnTwoScreensAtTwiceTheScale,
       AnIconOnTheRightScreenHasItsPlaceAndClicksInThatScreensPixels) {
    if (elsewhere) {
        return;
    }
    QScreen* right = nullptr;
    for (QScreen* screen : QGuiApplication::screens()) {
        right = screen->name() == QLatin1String("right") ? screen : right;
    }
    ASSERT_NE(right, nullptr) << "Qt saw no second screen";
    ASSERT_EQ(right->devicePixelRatio(), 2.0);

    AlphaTray tray(x->display, true, 700);
    ASSERT_NE(tray.window, 0u);
    PlainIcon plain;
    plain.icon.show();
    // Docked, and the tray's placing of it (a slot of 22 device pixels) has reached the icon: until
    // then it keeps the size it asked for.
    ASSERT_TRUE(test_ui::waitFor(
        [&] {
            tray.serve();
            return plain.icon.isDocked() && !plain.icon.geometry().isEmpty() &&
                   plain.icon.deviceGeometry().size() == QSize(22, 22);
        },
        20000))
        << "the icon never took the tray's slot: " << plain.icon.deviceGeometry().width() << "x"
        << plain.icon.deviceGeometry().height();
    const QRect at = plain.icon.geometry();
    const QPoint native = tray.placeOf(plain.icon.window());
    EXPECT_EQ(plain.icon.deviceGeometry(), QRect(native, QSize(22, 22)));
    EXPECT_EQ(QGuiApplication::screenAt(at.center()), right) << at.x() << "," << at.y();

    // A click on the icon comes at the pointer's place in Qt's pixels, on that screen, and a menu
    // opened there comes up beside the icon.
    if (!platform::pathExists(kXdotool)) {
        GTEST_SKIP() << "xdotool is not installed (scripts/install-deps installs it)";
    }
    std::optional<QPoint> activated;
    QObject::connect(&plain.icon, &DockedIcon::activated, [&](QPoint p) { activated = p; });
    ASSERT_TRUE(x->click(native.x() + 11, native.y() + 11));
    ASSERT_TRUE(test_ui::waitFor([&] { return activated.has_value(); }, 20000)) << "the click never came";
    EXPECT_EQ(QGuiApplication::screenAt(*activated), right) << activated->x() << "," << activated->y();
    QMenu menu;
    menu.addAction(QStringLiteral("Выход"));
    menu.popup(*activated);
    EXPECT_TRUE(test_ui::waitFor(
        [&] {
            const QPoint shown = tray.placeOf(uint32_t(menu.winId()));
            return menu.isVisible() && std::abs(shown.x() - native.x()) < 120 && shown.y() >= 0;
        },
        20000))
        << "the menu came up at " << tray.placeOf(uint32_t(menu.winId())).x() << "; the icon is at "
        << native.x();
    menu.hide();
    EXPECT_TRUE(at.adjusted(-1, -1, 1, 1).contains(*activated)) << activated->x() << "," << activated->y();
}
