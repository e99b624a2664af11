// The application under a real X server with a real tray host: its item docks into the tray, and
// the label tool draws the chosen metrics on that display.

#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"
#include "tests/app/XServer.hpp"

#include <QColor>
#include <QDir>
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

// Windows come and go while the tree is walked; their errors are expected and ignored.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

std::optional<long> windowPid(Display* d, Window w) {
    Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count;
    unsigned long after;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 1 && format == 32) {
        pid = *reinterpret_cast<long*>(data);
    }
    if (data) {
        XFree(data);
    }
    return pid;
}

// A window of the process that is no top-level window: one the tray took in.
std::optional<Window> dockedWindowOf(Display* d, Window w, long pid, int depth = 0) {
    Window root;
    Window parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) {
        return std::nullopt;
    }
    std::optional<Window> found;
    for (unsigned int i = 0; i < n && !found; ++i) {
        if (depth > 0 && windowPid(d, children[i]) == pid) {
            found = children[i];
        } else {
            found = dockedWindowOf(d, children[i], pid, depth + 1);
        }
    }
    if (children) {
        XFree(children);
    }
    return found;
}

// Pixels that differ clearly from the panel colour in the image's top-left corner.
int inked(const QImage& image) {
    QColor panel = image.pixelColor(0, 0);
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QColor c = image.pixelColor(x, y);
            n += std::abs(c.lightness() - panel.lightness()) > 60;
        }
    }
    return n;
}

struct XSession {
    platform::fake::TempDir tmp;
    XServer server{tmp, environmentIn(tmp)};
    std::vector<std::string> env = server.env();
    std::unique_ptr<Background> trayer;
    Display* x = nullptr;
    std::string skipped = server.skipped;

    XSession() {
        if (!skipped.empty()) {
            return;
        }
        XSetErrorHandler(ignoreErrors);
        x = XOpenDisplay(server.display.c_str());
        if (!x) {
            skipped = "Xvfb started but " + server.display + " cannot be opened";
        }
    }
    ~XSession() {
        if (x) {
            XCloseDisplay(x);
        }
    }
};

} // namespace

TEST(TrayUnderX, TheItemDocksAndTheLabelsAreDrawn) {
    XSession session;
    if (!session.skipped.empty()) {
        GTEST_SKIP() << session.skipped;
    }
    ASSERT_TRUE(platform::pathExists(kTrayer)) << "trayer is missing: scripts/install-deps installs it";
    Display* x = session.x;
    session.trayer = std::make_unique<Background>(
        std::vector<std::string>{kTrayer, "--edge", "top", "--align", "right", "--widthtype", "request",
                                 "--height", "24", "--transparent", "false", "--tint", "0xececec"},
        session.env, session.tmp / "trayer");
    Atom tray = XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False);
    bool hosted = false;
    for (int i = 0; i < 150 && !hosted; ++i) {
        hosted = XGetSelectionOwner(x, tray) != None;
        if (!hosted) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(hosted) << "trayer took no tray: " << session.trayer->errors();

    Background app({TOVIK_WELMO}, with(session.env, {"QT_QPA_PLATFORM=xcb"}), session.tmp / "app");
    std::optional<Window> docked;
    for (int i = 0; i < 200 && !docked && app.running(); ++i) {
        docked = dockedWindowOf(x, DefaultRootWindow(x), app.pid());
        if (!docked) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(docked) << "no window of the application in the tray; its log: " << app.errors();
    EXPECT_EQ(app.errors().find("no system tray"), std::string::npos) << app.errors();

    // What the tray shows once the first sample is drawn, for whoever looks at the build folder.
    QDir().mkpath(LABELS_DIR);
    QImage shown;
    for (int i = 0; i < 50; ++i) {
        shown = grabWindow(x, *docked);
        if (!shown.isNull() && inked(shown) > 0) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(shown.isNull());
    EXPECT_GT(inked(shown), 0);
    shown.save(QString(LABELS_DIR) + "/tray-under-xvfb.png");
    app.stop();

    // The label tool on the same display: each chosen metric widens the main item's picture.
    struct Case {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"cpu", {}},
        {"memory-cpu-network", {"--metrics", "memory,cpu,network"}},
        {"every-metric-bars",
         {"--metrics", "cpu,memory,temperature,disk,network,power,health", "--network", "bars"}},
    };
    int lastWidth = 0;
    for (const auto& c : cases) {
        ChildSpec spec;
        spec.program = LABEL_TOOL;
        spec.arguments = {"render", std::string(LABELS_DIR) + "/" + c.name};
        spec.arguments.insert(spec.arguments.end(), c.options.begin(), c.options.end());
        spec.environment = with(session.env, {"QT_QPA_PLATFORM=xcb"});
        spec.captureError = true;
        auto r = runChild(spec);
        ASSERT_TRUE(r.succeeded()) << c.name << ": " << r.error;
        for (const char* look : {"light", "dark"}) {
            QImage png(QString(LABELS_DIR) + "/" + c.name + "/main-" + look + ".png");
            ASSERT_FALSE(png.isNull()) << c.name << " " << look;
            EXPECT_EQ(png.height(), 40) << c.name;
            EXPECT_GT(inked(png), 40) << c.name << " " << look;
            if (std::string(look) == "light") {
                EXPECT_GT(png.width(), lastWidth) << c.name;
                lastWidth = png.width();
            }
        }
    }
}
