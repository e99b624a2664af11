// The tray item's docked icon under a real X server: it redraws without waiting on the server,
// draws again where it was hidden, docks in each tray that comes (with alpha where the tray offers
// it), takes clicks and shows its tool tip; it believes no other client's made-up events, docks
// again when its window is destroyed, never stands alone on the desktop, and counts Qt's pixels on
// a scaled second screen.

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
#include "tests/ui/TrayDoubles.hpp"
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
