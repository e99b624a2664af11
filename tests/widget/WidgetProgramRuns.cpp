// The widget program as its user runs it: bad arguments refused with "error: …" and status 2; no
// display or no file said on standard error, never a crash; and on a real X server its window
// stays below the others on every desktop and follows each new widget.json.

#include "core/common/ChildProcess.hpp"
#include "core/common/Json.hpp"
#include "core/store/WidgetSnapshot.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"
#include "tests/app/XServer.hpp"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>
// Last: Xlib's macros (None, Bool, Status, …) would rename names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// After Xlib, as it needs it.
#include "tests/app/XWindowGrab.hpp"

using namespace welmo;
using namespace welmo::test_app;
using namespace std::chrono_literals;

namespace {

// Runs the widget program with only the given environment and standard error captured, allowing 60
// seconds before runChild's timeout.
ChildResult run(std::vector<std::string> arguments, std::vector<std::string> env) {
    ChildSpec spec;
    spec.program = WIDGET_TOOL;
    spec.arguments = std::move(arguments);
    spec.environment = std::move(env);
    spec.captureError = true;
    spec.timeout = 60s;
    return runChild(spec);
}

// A valid snapshot at the given date, which passes through wholeSeconds; its level decides the
// colour of the header dot.
std::string widgetJson(LoadLevel level, Date date = Clock::now()) {
    WidgetSnapshot s;
    s.date = wholeSeconds(date);
    s.level = level;
    s.health = 90;
    s.cpu = 0.25;
    s.memoryUsed = uint64_t(2) << 30;
    s.memoryTotal = uint64_t(8) << 30;
    s.pressure = "normal";
    return *json::encode(s);
}

// Waits for the condition with a generous deadline; true when it holds.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    // The deadline is on the steady clock, so changes to the wall clock cannot stretch or cut it.
    // The condition is checked before each deadline test and then every 20 ms.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Returning 0 overrides Xlib's default handler, which exits the process, so an X error, such as a
// window gone between XQueryTree and a property read, does not end the test run.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// An X server of the test's own, with a connection of the test's to it.
struct XDesktop {
    // Members are set up in declaration order: the temporary folder before the server that lives
    // in it, and the server before env and skipped, which copy from it.
    platform::fake::TempDir tmp;
    XServer server{tmp, environmentIn(tmp)};
    std::vector<std::string> env = server.env();
    Display* x = nullptr;
    std::string skipped = server.skipped;

    // When the server is skipped, or the display cannot be opened, x stays null and skipped says
    // why. Callers must check skipped before using x.
    XDesktop() {
        if (!skipped.empty()) {
            return;
        }
        XSetErrorHandler(ignoreErrors);
        x = XOpenDisplay(server.display.c_str());
        if (!x) {
            skipped = "Xvfb started but " + server.display + " cannot be opened";
        }
    }
    ~XDesktop() {
        if (x) {
            XCloseDisplay(x);
        }
    }

    // Reads up to 64 items of a 32-bit property, which Xlib hands back as an array of long. A
    // failed read, an absent property or another format gives an empty vector, and any returned
    // data is freed either way.
    std::vector<unsigned long> property(Window w, const char* name, Atom type) {
        Atom actual;
        int format;
        unsigned long count;
        unsigned long after;
        unsigned char* data = nullptr;
        std::vector<unsigned long> out;
        if (XGetWindowProperty(x, w, XInternAtom(x, name, False), 0, 64, False, type, &actual, &format,
                               &count, &after, &data) == Success &&
            data && format == 32) {
            auto* values = reinterpret_cast<unsigned long*>(data);
            out.assign(values, values + count);
        }
        if (data) {
            XFree(data);
        }
        return out;
    }

    // The mapped top-level window of the process, found by its _NET_WM_PID.
    std::optional<Window> windowOf(long pid) {
        Window root;
        Window parent;
        Window* children = nullptr;
        unsigned int n = 0;
        std::optional<Window> found;
        // Only direct children of the root are searched. The first one that has the pid and is
        // viewable wins, so an unmapped window of the same process is passed over.
        if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n)) {
            return found;
        }
        for (unsigned int i = 0; i < n && !found; ++i) {
            XWindowAttributes a{};
            auto pids = property(children[i], "_NET_WM_PID", XA_CARDINAL);
            if (!pids.empty() && long(pids[0]) == pid && XGetWindowAttributes(x, children[i], &a) &&
                a.map_state == IsViewable) {
                found = children[i];
            }
        }
        if (children) {
            XFree(children);
        }
        return found;
    }

    // Delegates to grabWindow on the test's own connection.
    QImage grab(Window w) { return grabWindow(x, w); }
};

// Pixels of the header's level dot (9 points wide, just inside the 16-point padding on the left)
// near the colour.
int dotPixels(const QImage& image, QColor want) {
    // Counts over every row of columns 14 to 27 any pixel within 40 of the colour on each channel,
    // so matching colour elsewhere in those columns counts too; callers want more than 10.
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 14; x < std::min(image.width(), 28); ++x) {
            QColor c = image.pixelColor(x, y);
            n += std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40 &&
                 std::abs(c.blue() - want.blue()) < 40;
        }
    }
    return n;
}

} // namespace

// Each bad argument ends with status 2, an "error: " prefix, the offending word and the usage
// line. Case matters: "Small" is refused like "huge". --help exits 0 and prints the usage on
// standard output.
TEST(WidgetProgram, BadArgumentsAreRefusedWithStatusTwo) {
    platform::fake::TempDir tmp;
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    } cases[] = {
        {{"--size", "huge"}, "huge"}, {{"--size", "Small"}, "Small"},    {{"--size"}, "--size"},
        {{"medium"}, "medium"},       {{"--colour", "red"}, "--colour"},
    };
    for (const auto& c : cases) {
        // Refused before any display is needed.
        auto r = run(c.arguments, environmentIn(tmp));
        EXPECT_EQ(r.exitCode, 2) << c.says << ": " << r.error;
        EXPECT_EQ(r.error.rfind("error: ", 0), 0u) << r.error;
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("usage: tovik-welmo-widget [--size small|medium|large]"), std::string::npos)
            << r.error;
    }
    auto help = run({"--help"}, environmentIn(tmp));
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("usage: tovik-welmo-widget"), std::string::npos);
}

// Status 1, unlike the 2 for bad arguments, and standard error begins with "error: no display".
TEST(WidgetProgram, WithoutADisplayItSaysSo) {
    platform::fake::TempDir tmp;
    auto r = run({"--size", "small"}, environmentIn(tmp));
    EXPECT_EQ(r.exitCode, 1) << r.error;
    EXPECT_EQ(r.error.rfind("error: no display", 0), 0u) << r.error;
}

// Runs offscreen, so a display exists but no file or a bad one does. In every size the program
// must say why on standard error, as one line ending "; showing the placeholder", and keep
// running.
TEST(WidgetProgram, EachReasonForThePlaceholderIsOneLineOnStandardError) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::string says;
    } cases[] = {
        {"no file", std::nullopt, "widget.json yet"},
        {"broken", std::string("{\"date\":\"2026-12-12T13:05:00Z\",\"level\":"), "is broken: not valid JSON"},
        {"old", widgetJson(LoadLevel::busy, Clock::now() - 2h), "2 h old: is Tovik Welmo running?"},
    };
    for (const auto& c : cases) {
        platform::fake::TempDir tmp;
        if (c.file) {
            // The file goes where the widget reads it in this environment; the no-file case leaves
            // the folder absent.
            ASSERT_TRUE(platform::createDirectories(tmp / "data/TovikWelmo-widget", 0700));
            ASSERT_TRUE(platform::writeFileAtomically(tmp / "data/TovikWelmo-widget/widget.json", *c.file));
        }
        for (const char* size : {"small", "medium", "large"}) {
            Background widget({WIDGET_TOOL, "--size", size},
                              with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"}), tmp / "widget");
            // Stops waiting as soon as the message appears or the program exits. The next check
            // then catches an exit as a failure.
            EXPECT_TRUE(waitFor([&] {
                return widget.errors().find(c.says) != std::string::npos || !widget.running();
            })) << c.name;
            EXPECT_TRUE(widget.running()) << c.name << " " << size << ": " << widget.errors();
            std::string err = widget.errors();
            EXPECT_NE(err.find("tovik-welmo-widget: "), std::string::npos) << err;
            EXPECT_NE(err.find("; showing the placeholder\n"), std::string::npos) << err;
        }
    }
}

TEST(WidgetProgramUnderX, KeptBelowOnEveryDesktopAndFollowsTheFile) {
    XDesktop server;
    if (!server.skipped.empty()) {
        GTEST_SKIP() << server.skipped;
    }
    std::string folder = server.tmp / "data/TovikWelmo-widget";
    std::string file = folder + "/widget.json";
    Background widget({WIDGET_TOOL, "--size", "small"}, with(server.env, {"QT_QPA_PLATFORM=xcb"}),
                      server.tmp / "widget");
    std::optional<Window> window;
    ASSERT_TRUE(waitFor([&] {
        // The assignment keeps the window once found. An exited widget also ends the wait, and the
        // next assertion tells the two apart.
        return (window = server.windowOf(widget.pid())).has_value() || !widget.running();
    })) << widget.errors();
    ASSERT_TRUE(window) << "the widget ended: " << widget.errors();

    // What the window asked of the window manager: below the others, on every desktop, no task bar
    // entry.
    auto states = server.property(*window, "_NET_WM_STATE", XA_ATOM);
    // All three states must be present in _NET_WM_STATE; other states may be there too.
    for (const char* state : {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR"}) {
        Atom atom = XInternAtom(server.x, state, False);
        EXPECT_NE(std::find(states.begin(), states.end(), atom), states.end()) << state;
    }
    auto desktop = server.property(*window, "_NET_WM_DESKTOP", XA_CARDINAL);
    ASSERT_EQ(desktop.size(), 1u);
    // 0xFFFFFFFF on _NET_WM_DESKTOP means every desktop. The mask compares only the low 32 bits of
    // a value that comes in an unsigned long, which can be wider.
    EXPECT_EQ(desktop[0] & 0xFFFFFFFFu, 0xFFFFFFFFu);
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(server.x, *window, &a));
    // The small family's size, 170 by 170.
    EXPECT_EQ(a.width, 170);
    EXPECT_EQ(a.height, 170);
    // No compositing manager runs here: see-through corners would show black, so the background
    // reaches into the corners as it does along the top edge.
    ASSERT_TRUE(waitFor([&] {
        QImage image = server.grab(*window);
        return !image.isNull() && image.pixelColor(image.width() / 2, 1) != QColor(0, 0, 0);
    }));
    QImage drawn = server.grab(*window);
    const QColor edge = drawn.pixelColor(drawn.width() / 2, 1);
    // All four corners must match the top edge exactly, so no corner is left transparent, which
    // would show black here.
    for (QPoint corner : {QPoint(0, 0), QPoint(drawn.width() - 1, 0), QPoint(0, drawn.height() - 1),
                          QPoint(drawn.width() - 1, drawn.height() - 1)}) {
        EXPECT_EQ(drawn.pixelColor(corner).rgb(), edge.rgb()) << corner.x() << "," << corner.y();
    }

    // Each new file is drawn: the level dot turns green, then red. The time it takes is reported,
    // not bounded.
    ASSERT_TRUE(platform::createDirectories(folder, 0700));
    struct Step {
        LoadLevel level;
        QColor dot;
    } steps[] = {{LoadLevel::ok, QColor(52, 199, 89)}, {LoadLevel::critical, QColor(255, 59, 48)}};
    for (const auto& step : steps) {
        auto written = std::chrono::steady_clock::now();
        ASSERT_TRUE(platform::writeFileAtomically(file, widgetJson(step.level)));
        // The dot counts as drawn once more than 10 pixels near its colour appear.
        EXPECT_TRUE(waitFor([&] { return dotPixels(server.grab(*window), step.dot) > 10; }))
            << "level " << int(step.level) << ": " << widget.errors();
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - written);
        // The delay is printed and recorded as a test property named after the level's number; it
        // does not fail the test.
        std::printf("the widget drew the new widget.json after %lld ms\n",
                    static_cast<long long>(ms.count()));
        ::testing::Test::RecordProperty("follow_ms_level_" + std::to_string(int(step.level)),
                                        int(ms.count()));
    }
    // The widget must still be running after both files before it is stopped.
    EXPECT_TRUE(widget.running()) << widget.errors();
    widget.stop();
}
