// welmo-label terminal: a terminal window as the owner sees it, offscreen, light and dark: colours
// and styles, wide and combining characters, a selection, the find bar on a match, a window split
// in two, and a pane in a profile of its own (its font, cursor, badge and the scheme in force).
#include "TerminalGrabs.hpp"

#include "Tovik_Welmo/schemes/model/TerminalProfiles.hpp"
#include "Tovik_Welmo/shell/ui/AppearanceWatch.hpp"
#include "Tovik_Welmo/terminal/ui/FindBar.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/tools/welmo-label/GrabSetup.hpp"

#include <string>

namespace welmo {

namespace {

using label::Look;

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

} // namespace

int terminalGrabs(const cli::Args& args, const cli::Streams& io) {
    const std::string folder = label::readGrabArgs(args, false).folder;
    label::GrabApp app;
    if (!label::makeFolder(folder, io)) {
        return 1;
    }
    auto save = [&](QWidget& widget, const std::string& base, const Look& look) {
        return label::grabPicture(widget, folder, base, look.name, io);
    };
    // A window of its own for each picture, in the look's scheme.
    auto window = [](const Look& look) { return label::terminalWindow(look, 860, 460); };
    for (const Look& look : label::kLooks) {
        QApplication::setPalette(label::basicPalette(look));
        {
            auto w = window(look);
            HostTerminalView* pane = w->views()[0];
            pane->setFocus();
            pane->feed(demoOutput());
            if (!save(*w, "terminal", look)) {
                return 1;
            }
            // A selection from the middle of one line into the next.
            size_t top = pane->engine().screenTop();
            pane->select(term::SelectionMode::Character, {top + 1, 7}, {top + 3, 30});
            if (!save(*w, "terminal-selection", look)) {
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
            if (!save(*w, "terminal-find", look)) {
                return 1;
            }
        }
        {
            auto w = window(look);
            HostTerminalView* first = w->views()[0];
            first->feed(demoOutput());
            first->setFocus();
            HostTerminalView* second = w->split(*first, true);
            second->applyProfile(label::stillProfile(), label::schemeOf(look));
            second->feed("\x1b[1;32mme@desk\x1b[0m:\x1b[1;34m~\x1b[0m$ top -b -n 1 | head -3\r\n"
                         "top - 10:42:01 up 3 days,  2 users,  load average: 0.42, 0.37, 0.30\r\n"
                         "Tasks: 214 total,   1 running, 213 sleeping\r\n"
                         "\x1b[1;32mme@desk\x1b[0m:\x1b[1;34m~\x1b[0m$ ");
            second->setFocus();
            if (!save(*w, "terminal-split", look)) {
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
            if (!save(*w, "terminal-profile", look)) {
                return 1;
            }
        }
    }
    return 0;
}

} // namespace welmo
