// welmo-label terminal: a terminal window as the owner sees it, offscreen, light and dark: colours
// and styles, wide and combining characters, a selection, the find bar on a match, a window split
// in two, and a pane in a profile of its own (its font, cursor, badge and the scheme in force).
#include "TerminalGrabs.hpp"

#include "Tovik_Welmo/model/TerminalProfile.hpp"
#include "Tovik_Welmo/model/TerminalProfiles.hpp"
#include "Tovik_Welmo/model/TerminalScheme.hpp"
#include "Tovik_Welmo/ui/AppearanceWatch.hpp"
#include "Tovik_Welmo/ui/FindBar.hpp"
#include "Tovik_Welmo/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/ui/TerminalWindowController.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tools/common/Arguments.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <cstdio>
#include <string>

namespace welmo {

namespace {

// A shell session's worth of output: a prompt, ls in colour, every SGR style, the 16 colours and
// a strip of the 256, wide CJK text, combining marks and a box drawing.
std::string demoOutput() {
    std::string s;
    auto prompt = [&](const std::string& command) {
        s += "\x1b[1;32mme@desk\x1b[0m:\x1b[1;34m~/src\x1b[0m$ " + command + (command.empty() ? "" : "\r\n");
    };
    prompt("ls --color");
    s += "\x1b[1;34mbuild\x1b[0m  \x1b[1;34mdocs\x1b[0m  \x1b[1;32mrun.sh\x1b[0m  README.md  "
         "\x1b[1;31marchive.tar.gz\x1b[0m  \x1b[36mlink\x1b[0m\r\n";
    prompt("styles");
    s += "\x1b[1mbold\x1b[0m \x1b[2mdim\x1b[0m \x1b[3mitalic\x1b[0m \x1b[4munderline\x1b[0m "
         "\x1b[7minverse\x1b[0m \x1b[9mcrossed\x1b[0m \x1b[1;3;4mall three\x1b[0m\r\n";
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < 8; ++i) {
            int n = row * 8 + i;
            s += "\x1b[" + std::string(row == 0 ? "4" : "10") + std::to_string(i) + "m " +
                 (n < 10 ? " " : "") + std::to_string(n) + " \x1b[0m";
        }
        s += "  ";
        for (int i = 0; i < 8; ++i) {
            s += "\x1b[" + std::string(row == 0 ? "3" : "9") + std::to_string(i) + "mAa\x1b[0m ";
        }
        s += "\r\n";
    }
    for (int i = 16; i < 232; i += 6) {
        s += "\x1b[48;5;" + std::to_string(i) + "m  ";
    }
    s += "\x1b[0m\r\n";
    for (int i = 0; i < 72; ++i) {
        s += "\x1b[48;2;" + std::to_string(255 - i * 3) + ";" + std::to_string(i * 3) + ";160m ";
    }
    s += "\x1b[0m\r\n";
    prompt("cat notes.txt");
    s += "中文字符 日本語テキスト 한국어 — wide cells\r\n";
    s += "Cafe\xcc\x81, nai\xcc\x88ve, Z\xcc\x8c: combining marks; ├──┼──┤ box lines\r\n";
    prompt("");
    return s;
}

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

bool save(QWidget& widget, const std::string& folder, const std::string& base, const char* look,
          const cli::Streams& io) {
    settle();
    QImage image = widget.grab().toImage();
    QString file =
        QDir(QString::fromStdString(folder)).filePath(QString::fromStdString(base + "-" + look + ".png"));
    if (image.isNull() || !image.save(file, "PNG")) {
        std::fprintf(io.err, "error: cannot write %s\n", file.toStdString().c_str());
        return false;
    }
    std::fprintf(io.out, "%s %dx%d\n", file.toStdString().c_str(), image.width(), image.height());
    return true;
}

// A window with its pane showing the demo in the look's scheme.
std::unique_ptr<TerminalWindowController> window(const Look& look) {
    auto w = std::make_unique<TerminalWindowController>(std::weak_ptr<Terminals>(), false);
    w->resize(860, 460);
    w->show();
    settle();
    TerminalProfile profile = TerminalProfile::standard();
    profile.cursorBlink = false;
    for (HostTerminalView* pane : w->views()) {
        pane->applyProfile(profile, [&] {
            for (const auto& s : TerminalScheme::builtIn()) {
                if (s.name == look.scheme) {
                    return s;
                }
            }
            return TerminalScheme::builtIn().front();
        }());
    }
    return w;
}

} // namespace

int terminalGrabs(const cli::Args& args, const cli::Streams& io) {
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
            auto w = window(look);
            HostTerminalView* pane = w->views()[0];
            pane->setFocus();
            pane->feed(demoOutput());
            if (!save(*w, folder, "terminal", look.name, io)) {
                return 1;
            }
            // A selection from the middle of one line into the next.
            size_t top = pane->engine().screenTop();
            pane->select(term::SelectionMode::Character, {top + 1, 7}, {top + 3, 30});
            if (!save(*w, folder, "terminal-selection", look.name, io)) {
                return 1;
            }
        }
        {
            auto w = window(look);
            HostTerminalView* pane = w->views()[0];
            pane->setFocus();
            pane->feed(demoOutput());
            pane->openFind();
            pane->findBar()->setText("README");
            pane->findNext();
            if (!save(*w, folder, "terminal-find", look.name, io)) {
                return 1;
            }
        }
        {
            auto w = window(look);
            HostTerminalView* first = w->views()[0];
            first->feed(demoOutput());
            first->setFocus();
            HostTerminalView* second = w->split(*first, true);
            TerminalProfile profile = TerminalProfile::standard();
            profile.cursorBlink = false;
            for (const auto& s : TerminalScheme::builtIn()) {
                if (s.name == look.scheme) {
                    second->applyProfile(profile, s);
                }
            }
            second->feed("\x1b[1;32mme@desk\x1b[0m:\x1b[1;34m~\x1b[0m$ top -b -n 1 | head -3\r\n"
                         "top - 10:42:01 up 3 days,  2 users,  load average: 0.42, 0.37, 0.30\r\n"
                         "Tasks: 214 total,   1 running, 213 sleeping\r\n"
                         "\x1b[1;32mme@desk\x1b[0m:\x1b[1;34m~\x1b[0m$ ");
            second->setFocus();
            if (!save(*w, folder, "terminal-split", look.name, io)) {
                return 1;
            }
        }
        {
            // A profile with a scheme for each appearance: the pane shows the one in force.
            platform::fake::MemoryUserDefaults defaults;
            Settings settings(defaults);
            TerminalProfiles store(settings);
            store.isDarkAppearance = AppearanceWatch::isDark;
            TerminalProfile profile = TerminalProfile::standard();
            profile.scheme = "Dracula";
            profile.lightScheme = "Solarized Light";
            profile.fontSize = 15;
            profile.cursor = "underline";
            profile.cursorBlink = false;
            profile.badge = "Сборка";
            auto w = window(look);
            HostTerminalView* pane = w->views()[0];
            pane->applyProfile(profile, store.schemeInForce(profile, std::nullopt));
            pane->setFocus();
            pane->feed(demoOutput());
            if (!save(*w, folder, "terminal-profile", look.name, io)) {
                return 1;
            }
        }
    }
    return 0;
}

} // namespace welmo
