// welmo-label palette: the command palette over a terminal window (all commands, a query, nothing
// found), a pane scrolled back to a command mark, the notice of a long command as the desktop gets
// it, and each of the terminal window's menus with the paste history; light and dark.
#include "PaletteGrabs.hpp"

#include "Tovik_Welmo/terminal/model/TerminalCommandMarks.hpp"
#include "Tovik_Welmo/terminal/model/TerminalPasteHistory.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalCommandPalette.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalMenuActions.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"
#include "tests/tools/welmo-label/GrabSetup.hpp"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QVBoxLayout>
#include <cstdio>

namespace welmo {

namespace {

using label::Look;

// Commands as the shell integration reports them: prompts, command lines, output and statuses.
std::string markedSession() {
    std::string s;
    auto command = [&](const std::string& line, const std::string& output, int status) {
        s += "\x1b]133;A\a\x1b[1;32mme@desk\x1b[0m:\x1b[1;34m~/src\x1b[0m$ " + line + "\r\n\x1b]133;C\a" +
             output + "\x1b]133;D;" + std::to_string(status) + "\a";
    };
    command("git status --short", " M term/palette/CommandPalette.cpp\r\n?? notes.txt\r\n", 0);
    command("make -j4", "[ 12%] Building CXX object palette.cpp.o\r\n[100%] Linking CXX executable app\r\n",
            0);
    command("ls missing", "ls: cannot access 'missing': No such file or directory\r\n", 2);
    for (int i = 1; i <= 30; ++i) {
        s += "log line " + std::to_string(i) + "\r\n";
    }
    s += "\x1b]133;A\a\x1b[1;32mme@desk\x1b[0m:\x1b[1;34m~/src\x1b[0m$ ";
    return s;
}

PaletteSources sampleSources() {
    PaletteSources s;
    s.profiles = {{"p-default", "Обычный"}, {"p-ssh", "Сервер"}};
    TermSessionInfo session;
    session.id = "7F3A";
    session.title = "htop";
    session.cwd = "/home/me/src";
    s.sessions = {session};
    for (const auto& scheme : TerminalScheme::builtIn()) {
        s.schemes.push_back({scheme.name, scheme.background});
    }
    return s;
}

// The notice as the desktop's notification service receives it: its title and text, drawn plainly.
std::unique_ptr<QWidget> noticeCard(const std::string& title, const std::string& body) {
    auto card = std::make_unique<QFrame>();
    card->setFrameShape(QFrame::StyledPanel);
    card->setFixedWidth(360);
    auto* layout = new QVBoxLayout(card.get());
    layout->setContentsMargins(14, 10, 14, 12);
    auto* t = new QLabel(QString::fromStdString(title), card.get());
    QFont bold = t->font();
    bold.setBold(true);
    t->setFont(bold);
    auto* b = new QLabel(QString::fromStdString(body), card.get());
    b->setWordWrap(true);
    layout->addWidget(t);
    layout->addWidget(b);
    card->adjustSize();
    return card;
}

} // namespace

int paletteGrabs(const cli::Args& args, const cli::Streams& io) {
    const std::string folder = label::readGrabArgs(args, false).folder;
    label::GrabApp app;
    if (!label::makeFolder(folder, io)) {
        return 1;
    }
    auto save = [&](QWidget& widget, const std::string& base, const Look& look) {
        return label::grabPicture(widget, folder, base, look.name, io);
    };
    TerminalPasteHistory::shared().add("git log --oneline -5");
    TerminalPasteHistory::shared().add("for f in *.png; do\n  optipng \"$f\"\ndone");
    for (const Look& look : label::kLooks) {
        // Field hints in the look's text colour, dimmed.
        QPalette colours = label::basicPalette(look);
        QColor dim = look.text;
        dim.setAlphaF(0.55);
        colours.setColor(QPalette::PlaceholderText, dim);
        QApplication::setPalette(colours);
        auto w = label::terminalWindow(look, 860, 480);
        HostTerminalView* pane = w->views()[0];
        pane->feed(markedSession());
        pane->setFocus();

        auto& palette = TerminalCommandPalette::shared();
        auto handler = std::make_shared<TerminalActionHandler>();
        palette.showWith(makePaletteCommands(sampleSources(), handler), w.get());
        if (!save(palette, "palette", look)) {
            return 1;
        }
        palette.field()->setText("окно");
        emit palette.field()->textEdited("окно");
        if (!save(palette, "palette-query", look)) {
            return 1;
        }
        palette.field()->setText("qqq");
        emit palette.field()->textEdited("qqq");
        if (!save(palette, "palette-empty", look)) {
            return 1;
        }
        palette.hide();

        // Scrolled back to the prompt of the failed command.
        pane->previousMark();
        if (!save(*w, "terminal-marks", look)) {
            return 1;
        }

        auto card = noticeCard("make", TerminalCommandMarks::noticeText(0, 94) + "\n" +
                                           TerminalCommandMarks::noticeText(2, 12));
        if (!save(*card, "notice", look)) {
            return 1;
        }

        // Each menu as it drops down from the window's menu bar, then the paste history.
        auto* bar = w->findChild<QMenuBar*>("terminalMenuBar");
        int n = 0;
        for (QAction* top : bar->actions()) {
            QMenu* menu = top->menu();
            menu->ensurePolished();
            menu->adjustSize();
            if (!save(*menu, "menu-" + std::to_string(++n), look)) {
                return 1;
            }
        }
        std::unique_ptr<QMenu> history(TerminalMenuActions::shared().pasteHistoryMenu(*pane));
        history->ensurePolished();
        history->adjustSize();
        if (!save(*history, "paste-history", look)) {
            return 1;
        }
    }
    return 0;
}

} // namespace welmo
