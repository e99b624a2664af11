/*
 * Shared setup for the welmo-label grab commands. takeGrabOptions pulls the check and font-scale
 * flags out of argv into one process-wide GrabOptions, and it has to run before GrabApp is built,
 * because that constructor reads the font scale. GrabApp sets the scale and an offscreen screen
 * file in the environment before creating the QApplication, and removes the file when it goes.
 * Palettes are built from a Look. grabPicture settles pending events, runs whichever checks were
 * asked for, and hands the grabbed image to writePicture, which saves a PNG and prints its path
 * and size. The terminal helpers give every pane a non-blinking profile and the look's scheme.
 */
#include "tests/tools/welmo-label/GrabSetup.hpp"

#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"
#include "tests/tools/welmo-label/FitCheck.hpp"
#include "tests/tools/welmo-label/FocusCheck.hpp"
#include "tests/tools/welmo-label/TextCheck.hpp"
#include "tests/tools/welmo-label/TextRecord.hpp"
#include "tools/common/Arguments.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace welmo::label {

// A function-local static, built on first use and shared by every caller in the process.
GrabOptions& grabOptions() {
    static GrabOptions options;
    return options;
}

// Recognised flags are removed and the rest are compacted in place from index 1, keeping the
// program name. "prog --check-fit frames out" leaves argc 3 with "prog frames out". A trailing
// --font-scale with no value is kept as an ordinary argument.
bool takeGrabOptions(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--check-texts") {
            grabOptions().checkTexts = true;
        } else if (arg == "--check-focus") {
            grabOptions().checkFocus = true;
        } else if (arg == "--check-fit") {
            grabOptions().checkFit = true;
        } else if (arg == "--font-scale" && i + 1 < argc) {
            char* end = nullptr;
            double scale = std::strtod(argv[++i], &end);
            // This rejects a number that is missing or only partly parsed, and any value outside
            // 1–3. The negated range test also rejects NaN.
            if (end == argv[i] || *end != '\0' || !(scale >= 1 && scale <= 3)) {
                std::fprintf(stderr, "error: --font-scale takes a number from 1 to 3\n");
                return false;
            }
            grabOptions().fontScale = scale;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // The argv null terminator is restored. It fits because kept never exceeds the original argc.
    argv[argc] = nullptr;
    return true;
}

// Each check reports to stderr, prefixed with the picture's name, and none of them stops the grab.
void checkTexts(QWidget& widget, const std::string& picture) {
    if (grabOptions().checkTexts) {
        reportClippedTexts(widget, picture);
    }
    if (grabOptions().checkFocus) {
        for (const auto& line : unreachableControls(widget)) {
            std::fprintf(stderr, "unreachable: %s: %s\n", picture.c_str(), line.c_str());
        }
    }
    if (grabOptions().checkFit) {
        for (const auto& line : unfitParts(widget)) {
            std::fprintf(stderr, "unfit: %s: %s\n", picture.c_str(), line.c_str());
        }
    }
}

GrabApp::GrabApp(double scale) {
    // This must be set before the QApplication exists. std::to_string writes 1.5 as "1.500000".
    if (scale != 1) {
        ::setenv("QT_SCALE_FACTOR", std::to_string(scale).c_str(), 1);
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Only an unset platform or plain "offscreen" gets the screen file. Any other platform is left
    // as it is.
    if (platform == nullptr || std::string(platform) == "offscreen") {
        // A desktop's screen at any scale (the offscreen one is 800x800 pixels unless told), so
        // that every window lies out at its own size.
        screens_ = std::filesystem::temp_directory_path() /
                   ("welmo-label-screens-" + std::to_string(::getpid()) + ".json");
        // The screen is 1920x1200 times the scale, for example 3840x2400 at scale 2, at 96 dpi
        // with a pixel ratio of 1.
        std::ofstream(screens_) << R"({"screens":[{"name":"","x":0,"y":0,"width":)"
                                << std::lround(1920 * scale) << R"(,"height":)" << std::lround(1200 * scale)
                                << R"(,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1.0}]})";
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens_).c_str(), 1);
    }
    app_ = std::make_unique<QApplication>(argc_, argv_);
    // Fusion is applied to every grab, whatever the desktop's own style.
    QApplication::setStyle("Fusion");
    if (grabOptions().fontScale != 1) {
        // A larger desktop font, as a user sets one: the windows' own text styles follow it.
        QFont font = QApplication::font();
        // The base font is 10 pt times the font scale: at 1.5 the font becomes 15 pt.
        font.setPointSizeF(10 * grabOptions().fontScale);
        QApplication::setFont(font);
    }
}

GrabApp::~GrabApp() {
    // The application is destroyed first, and only then is the screen file it was started with
    // removed. Removal happens only if one was written.
    app_.reset();
    if (!screens_.empty()) {
        std::remove(screens_.c_str());
    }
}

GrabArgs readGrabArgs(const cli::Args& args, bool scaled) {
    GrabArgs g;
    // Unscaled commands accept only FOLDER, so passing --scale to them is not accepted as an
    // option.
    if (!scaled) {
        cli::Arguments a(args, {});
        g.folder = a.positional(1, 1, "FOLDER")[0];
        return g;
    }
    cli::Arguments a(args, {{"--scale", cli::Option::value}});
    g.folder = a.positional(1, 1, "FOLDER")[0];
    // --scale is read as a number between 1 and 4 and defaults to 1 when absent.
    g.scale = a.number("--scale", 1, 4).value_or(1);
    return g;
}

bool makeFolder(const std::string& folder, const cli::Streams& io) {
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QString::fromStdString(folder))) {
        std::fprintf(io.err, "error: cannot make the folder %s\n", folder.c_str());
        return false;
    }
    return true;
}

const Look kLooks[2] = {
    {"light", false, QColor(236, 236, 236), QColor(20, 20, 20), QColor(Qt::white), "Welmo Light"},
    {"dark", true, QColor(40, 40, 43), QColor(245, 245, 245), QColor(30, 30, 30), "Welmo Dark"},
};

QPalette basicPalette(const Look& look) {
    // Every role of both groups set, as a desktop's own dark or light palette sets them (Fusion's,
    // qt6ct's "darker"): a role left out falls back to Qt's light defaults, which a user never sees.
    const bool dark = look.dark;
    // shade lightens a dark window and darkens a light one: shade(10) is 110 %.
    auto shade = [&](int by) { return dark ? look.window.lighter(100 + by) : look.window.darker(100 + by); };
    // In dark the button is the window lightened to 140 %, so (40,40,43) becomes about (56,56,60).
    // In light the button is the window colour.
    QColor button = dark ? look.window.lighter(140) : look.window;
    // Qt's nine-colour constructor takes window text, button, light, dark, mid, text, bright text,
    // base and window, so Base starts as the window colour here. Both branches give a white bright
    // text.
    QPalette p(look.text, button, button.lighter(150), button.darker(200), button.darker(150), look.text,
               dark ? QColor(255, 255, 255) : QColor(Qt::white), look.window, look.window);
    p.setColor(QPalette::AlternateBase, shade(10));
    p.setColor(QPalette::Midlight, dark ? button.lighter(120) : button.lighter(110));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0));
    p.setColor(QPalette::ToolTipBase, dark ? QColor(60, 60, 63) : QColor(255, 255, 220));
    p.setColor(QPalette::ToolTipText, dark ? look.text : QColor(0, 0, 0));
    p.setColor(QPalette::PlaceholderText, dark ? QColor(140, 140, 140) : QColor(110, 110, 110));
    p.setColor(QPalette::Highlight, QColor(42, 110, 220));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, dark ? QColor(100, 160, 255) : QColor(0, 90, 200));
    p.setColor(QPalette::LinkVisited, dark ? QColor(180, 140, 255) : QColor(120, 60, 180));
    // Disabled: texts, links and the selection fade towards the ground, grounds stay.
    const QColor faded = dark ? QColor(125, 125, 125) : QColor(150, 150, 150);
    // Every text-like role in the disabled group gets one faded grey, while the ground roles keep
    // their active colours.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::Link,
                      QPalette::LinkVisited, QPalette::HighlightedText, QPalette::BrightText}) {
        p.setColor(QPalette::Disabled, role, faded);
    }
    p.setColor(QPalette::Disabled, QPalette::PlaceholderText,
               dark ? QColor(95, 95, 95) : QColor(185, 185, 185));
    p.setColor(QPalette::Disabled, QPalette::Button, dark ? look.window.lighter(115) : look.window);
    p.setColor(QPalette::Disabled, QPalette::Highlight, dark ? QColor(80, 80, 83) : QColor(190, 190, 190));
    return p;
}

void greyDisabledTexts(QPalette& palette) {
    // This overrides basicPalette's faded grey with a flat 128 grey for the three main text roles.
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
    }
}

QPalette windowPalette(const Look& look) {
    // Fields and alternating rows take the look's field colour instead of the window's.
    QPalette p = basicPalette(look);
    p.setColor(QPalette::Base, look.field);
    p.setColor(QPalette::AlternateBase, look.field);
    greyDisabledTexts(p);
    return p;
}

void settle() {
    // What the X server has sent so far comes in first: a configure answering an earlier resize,
    // handled after the window's last one, would leave it at its old size for the picture.
    QGuiApplication::sync();
    // Several rounds of event processing are needed because events handled in one round can post
    // more.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

std::string pictureName(const std::string& base, const char* look) {
    // Base "frames-tabs" with look "dark" gives "frames-tabs-dark.png".
    return base + "-" + look + ".png";
}

bool writePicture(const QImage& image, const std::string& folder, const std::string& file,
                  const cli::Streams& io) {
    QString path = QDir(QString::fromStdString(folder)).filePath(QString::fromStdString(file));
    // A null image counts as a failure without any attempt to save it.
    if (image.isNull() || !image.save(path, "PNG")) {
        std::fprintf(io.err, "error: cannot write %s\n", path.toStdString().c_str());
        return false;
    }
    // The pixel size is printed, so a @2x picture shows twice the point size.
    std::fprintf(io.out, "%s %dx%d\n", path.toStdString().c_str(), image.width(), image.height());
    // recordTexts is called only after the file was saved.
    recordTexts(file);
    return true;
}

bool grabPicture(QWidget& widget, const std::string& folder, const std::string& base, const char* look,
                 const cli::Streams& io) {
    // Pending events are settled first so the checks and the grab both see the final layout.
    settle();
    checkTexts(widget, pictureName(base, look));
    return writePicture(widget.grab().toImage(), folder, pictureName(base, look), io);
}

QImage onWindowGround(QWidget& widget) {
    // The image is sized in device pixels and filled with the palette's Window colour, so
    // transparent parts come out on the window's ground.
    QImage image(widget.size() * widget.devicePixelRatioF(), QImage::Format_ARGB32);
    image.setDevicePixelRatio(widget.devicePixelRatioF());
    image.fill(widget.palette().color(QPalette::Window));
    QPainter p(&image);
    widget.render(&p);
    return image;
}

TerminalProfile stillProfile() {
    TerminalProfile profile = TerminalProfile::standard();
    // The cursor is kept steady, so pictures do not depend on when in the blink they are taken.
    profile.cursorBlink = false;
    return profile;
}

TerminalScheme schemeOf(const Look& look) {
    for (const auto& s : TerminalScheme::builtIn()) {
        if (s.name == look.scheme) {
            return s;
        }
    }
    // Without a built-in scheme of the look's name, the first built-in scheme is used.
    return TerminalScheme::builtIn().front();
}

void colourPanes(TerminalWindowController& window, const Look& look) {
    TerminalProfile profile = stillProfile();
    TerminalScheme scheme = schemeOf(look);
    // Every pane the window has at this moment is recoloured, so a pane split off later needs
    // another call.
    for (HostTerminalView* pane : window.views()) {
        pane->applyProfile(profile, scheme);
    }
}

std::unique_ptr<TerminalWindowController> terminalWindow(const Look& look, int width, int height) {
    // An empty terminals pointer is passed, and the second argument is false where FrameGrabs
    // passes the frame's isHotkey.
    auto w = std::make_unique<TerminalWindowController>(std::weak_ptr<Terminals>(), false);
    w->resize(width, height);
    // The window is shown and settled before the panes are coloured, so they are coloured at their
    // laid-out size.
    w->show();
    settle();
    colourPanes(*w, look);
    return w;
}

} // namespace welmo::label
