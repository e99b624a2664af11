// welmo-label frames: the frames terminal windows live in, offscreen, light and dark, at scale 1
// and 2: a frame with three tabs, the hot-key window over the top half of the screen, and a window
// split three ways as a restored layout brings it back (a third beside two thirds, the right side
// stacked 60:40).
#include "FrameGrabs.hpp"

#include "Tovik_Welmo/model/TerminalProfile.hpp"
#include "Tovik_Welmo/model/TerminalScheme.hpp"
#include "Tovik_Welmo/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/ui/TerminalFrame.hpp"
#include "Tovik_Welmo/ui/TerminalWindowController.hpp"
#include "tools/common/Arguments.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QTabBar>
#include <cstdio>
#include <memory>
#include <string>

namespace welmo {

namespace {

struct Look {
    const char* name;
    const char* scheme;
    QColor window;
    QColor text;
};

QPalette paletteOf(const Look& look) {
    QPalette p;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        p.setColor(role, look.window);
    }
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(role, look.text);
    }
    p.setColor(QPalette::Highlight, QColor(42, 110, 220));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

bool writeImage(const QImage& image, const std::string& folder, const std::string& name,
                const cli::Streams& io) {
    QString file = QDir(QString::fromStdString(folder)).filePath(QString::fromStdString(name));
    if (image.isNull() || !image.save(file, "PNG")) {
        std::fprintf(io.err, "error: cannot write %s\n", file.toStdString().c_str());
        return false;
    }
    std::fprintf(io.out, "%s %dx%d\n", file.toStdString().c_str(), image.width(), image.height());
    return true;
}

// "BASE-LOOK.png" as the screen shows it, and "BASE-LOOK@2x.png" drawn at twice the pixels.
bool save(QWidget& widget, const std::string& folder, const std::string& base, const char* look,
          const cli::Streams& io) {
    settle();
    if (!writeImage(widget.grab().toImage(), folder, base + "-" + look + ".png", io)) {
        return false;
    }
    QImage twice(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    twice.setDevicePixelRatio(2);
    twice.fill(Qt::transparent);
    widget.render(&twice);
    return writeImage(twice, folder, base + "-" + look + "@2x.png", io);
}

std::string prompt(const std::string& folder, const std::string& command) {
    return "\x1b[1;32mme@desk\x1b[0m:\x1b[1;34m" + folder + "\x1b[0m$ " + command;
}

// A window's panes in the look's scheme, the cursor still.
void colour(TerminalWindowController& w, const Look& look) {
    TerminalProfile profile = TerminalProfile::standard();
    profile.cursorBlink = false;
    TerminalScheme scheme = TerminalScheme::builtIn().front();
    for (const auto& s : TerminalScheme::builtIn()) {
        if (s.name == look.scheme) {
            scheme = s;
        }
    }
    for (HostTerminalView* pane : w.views()) {
        pane->applyProfile(profile, scheme);
    }
}

TerminalWindowController* page(TerminalFrame& frame, const Look& look, const std::string& title,
                               const std::string& output) {
    auto* w = new TerminalWindowController(std::weak_ptr<Terminals>(), frame.isHotkey());
    frame.addPage(w);
    colour(*w, look);
    // The title the host gives the session; the focused pane puts it on its window.
    w->views()[0]->hostTitle = title;
    w->setTitle(title);
    w->views()[0]->feed(output);
    return w;
}

} // namespace

int frameGrabs(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {});
    auto folder = a.positional(1, 1, "FOLDER")[0];
    if (!QDir().mkpath(QString::fromStdString(folder))) {
        std::fprintf(io.err, "error: cannot make the folder %s\n", folder.c_str());
        return 1;
    }
    const Look looks[] = {{"light", "Welmo Light", QColor(236, 236, 236), QColor(20, 20, 20)},
                          {"dark", "Welmo Dark", QColor(40, 40, 43), QColor(245, 245, 245)}};
    for (const Look& look : looks) {
        QApplication::setPalette(paletteOf(look));
        {
            auto frame = std::make_unique<TerminalFrame>(false);
            frame->resize(860, 480);
            auto* first =
                page(*frame, look, "~/src — zsh",
                     prompt("~/src", "git status\r\n") +
                         "On branch main\r\nnothing to commit, working tree clean\r\n" + prompt("~/src", ""));
            page(*frame, look, "top", "top - 10:42:01 up 3 days,  load average: 0.42, 0.37, 0.30\r\n");
            page(*frame, look, "~ — bash",
                 prompt("~", "ls\r\n") + "Documents  Downloads  src\r\n" + prompt("~", ""));
            frame->present(first);
            if (!save(*frame, folder, "frames-tabs", look.name, io)) {
                return 1;
            }
            // One page left: the tab bar goes.
            auto pages = frame->pages();
            frame->removePage(pages[2]);
            frame->removePage(pages[1]);
            delete pages[2];
            delete pages[1];
            if (frame->tabBar()->isVisible() || !save(*frame, folder, "frames-single", look.name, io)) {
                std::fprintf(io.err, "error: a frame with one page shows its tab bar\n");
                return 1;
            }
        }
        {
            auto frame = std::make_unique<TerminalFrame>(true);
            auto* w = page(*frame, look, "Терминал",
                           prompt("~", "tail -f /var/log/syslog\r\n") +
                               "Dec 13 10:42:01 desk systemd[1]: Started Session 3.\r\n");
            frame->present(w);
            if (!save(*frame, folder, "frames-hotkey", look.name, io)) {
                return 1;
            }
        }
        {
            auto frame = std::make_unique<TerminalFrame>(false);
            frame->resize(960, 540);
            auto* w = page(*frame, look, "~/src — vim", "");
            HostTerminalView* left = w->views()[0];
            auto* right = static_cast<HostTerminalView*>(w->splitPane(*left, true, 0.3));
            auto* below = static_cast<HostTerminalView*>(w->splitPane(*right, false, 0.6));
            colour(*w, look);
            left->feed(prompt("~/src", "vim main.cpp\r\n"));
            right->feed(prompt("~/src", "make -j4\r\n") + "[ 42%] Building CXX object main.cpp.o\r\n");
            below->feed(prompt("~", "htop\r\n"));
            frame->present(w);
            if (!save(*frame, folder, "frames-split", look.name, io)) {
                return 1;
            }
        }
    }
    return 0;
}

} // namespace welmo
