// welmo-label frames: the frames terminal windows live in, offscreen, light and dark, at scale 1
// and 2: a frame with three tabs, the hot-key window over the top half of the screen, and a window
// split three ways as a restored layout brings it back (a third beside two thirds, the right side
// stacked 60:40).
#include "FrameGrabs.hpp"

#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalFrame.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"
#include "tests/tools/welmo-label/GrabSetup.hpp"

#include <QTabBar>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace welmo {

namespace {

using label::Look;

std::string prompt(const std::string& folder, const std::string& command) {
    return "\x1b[1;32mme@desk\x1b[0m:\x1b[1;34m" + folder + "\x1b[0m$ " + command;
}

TerminalWindowController* page(TerminalFrame& frame, const Look& look, const std::string& title) {
    auto* w = new TerminalWindowController(std::weak_ptr<Terminals>(), frame.isHotkey());
    frame.addPage(w);
    label::colourPanes(*w, look);
    // The title the host gives the session; the focused pane puts it on its window.
    w->views()[0]->hostTitle = title;
    w->setTitle(title);
    return w;
}

// Shows the page, laid out first, as a session's output comes after its pane has its size.
void present(TerminalFrame& frame, TerminalWindowController* shown,
             const std::vector<std::pair<TerminalWindowController*, std::string>>& outputs) {
    frame.present(shown);
    label::settle();
    for (const auto& [w, output] : outputs) {
        w->views()[0]->feed(output);
    }
}

} // namespace

int frameGrabs(const cli::Args& args, const cli::Streams& io) {
    const std::string folder = label::readGrabArgs(args, false).folder;
    label::GrabApp app;
    if (!label::makeFolder(folder, io)) {
        return 1;
    }
    // "BASE-LOOK.png" as the screen shows it, and "BASE-LOOK@2x.png" drawn at twice the pixels.
    auto save = [&](QWidget& widget, const std::string& base, const Look& look) {
        if (!label::grabPicture(widget, folder, base, look.name, io)) {
            return false;
        }
        QImage twice(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
        twice.setDevicePixelRatio(2);
        twice.fill(Qt::transparent);
        widget.render(&twice);
        return label::writePicture(twice, folder, base + "-" + look.name + "@2x.png", io);
    };
    for (const Look& look : label::kLooks) {
        QApplication::setPalette(label::basicPalette(look));
        {
            auto frame = std::make_unique<TerminalFrame>(false);
            frame->resize(860, 480);
            auto* first = page(*frame, look, "~/src — zsh");
            auto* second = page(*frame, look, "top");
            auto* third = page(*frame, look, "~ — bash");
            present(*frame, first,
                    {{first, prompt("~/src", "git status\r\n") +
                                 "On branch main\r\nnothing to commit, working tree clean\r\n" +
                                 prompt("~/src", "")},
                     {second, "top - 10:42:01 up 3 days,  load average: 0.42, 0.37, 0.30\r\n"},
                     {third, prompt("~", "ls\r\n") + "Documents  Downloads  src\r\n" + prompt("~", "")}});
            if (!save(*frame, "frames-tabs", look)) {
                return 1;
            }
            // One page left: the tab bar goes.
            auto pages = frame->pages();
            frame->removePage(pages[2]);
            frame->removePage(pages[1]);
            delete pages[2];
            delete pages[1];
            if (frame->tabBar()->isVisible() || !save(*frame, "frames-single", look)) {
                std::fprintf(io.err, "error: a frame with one page shows its tab bar\n");
                return 1;
            }
        }
        {
            auto frame = std::make_unique<TerminalFrame>(true);
            auto* w = page(*frame, look, "Терминал");
            present(*frame, w,
                    {{w, prompt("~", "tail -f /var/log/syslog\r\n") +
                             "Dec 13 10:42:01 desk systemd[1]: Started Session 3.\r\n"}});
            if (!save(*frame, "frames-hotkey", look)) {
                return 1;
            }
        }
        {
            auto frame = std::make_unique<TerminalFrame>(false);
            frame->resize(960, 540);
            auto* w = page(*frame, look, "~/src — vim");
            HostTerminalView* left = w->views()[0];
            auto* right = static_cast<HostTerminalView*>(w->splitPane(*left, true, 0.3));
            auto* below = static_cast<HostTerminalView*>(w->splitPane(*right, false, 0.6));
            label::colourPanes(*w, look);
            present(*frame, w, {});
            left->feed(prompt("~/src", "vim main.cpp\r\n"));
            right->feed(prompt("~/src", "make -j4\r\n") + "[ 42%] Building CXX object main.cpp.o\r\n");
            below->feed(prompt("~", "htop\r\n"));
            if (!save(*frame, "frames-split", look)) {
                return 1;
            }
        }
    }
    return 0;
}

} // namespace welmo
