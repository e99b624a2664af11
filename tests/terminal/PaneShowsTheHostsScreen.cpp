// The pane view on a session of the real host running a full-screen program: whatever the program
// redraws (paging, every row renumbered, a smaller window), the pane's screen is the host's.
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "tests/terminal/QtRealHostTerminals.hpp"

#include <QKeyEvent>
#include <fstream>
#include <regex>

using namespace welmo;
using namespace welmo::test_terminal;

namespace {

const char* kVim = "/usr/bin/vim";

struct PaneOnRealHost : QtRealHostTerminals {
    std::unique_ptr<HostTerminalView> view;

    void SetUp() override {
        QtRealHostTerminals::SetUp();
        view = std::make_unique<HostTerminalView>();
        view->resize(800, 480);
        view->show();
    }
    void TearDown() override {
        view.reset();
        QtRealHostTerminals::TearDown();
    }
    void type(const std::string& text) {
        for (char c : text) {
            QKeyEvent e(QEvent::KeyPress, c == '\r' ? int(Qt::Key_Return) : int(Qt::Key_unknown),
                        Qt::NoModifier, QString(QChar(c)));
            QApplication::sendEvent(view.get(), &e);
        }
    }
    void control(Qt::Key key) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::ControlModifier);
        QApplication::sendEvent(view.get(), &e);
    }
    // The pane's rows as the host's reader gives them.
    std::string paneScreen() const { return view->screenText() + "\n"; }
    ::testing::AssertionResult settlesOn(const std::string& text) {
        return settlesOn("\"" + text + "\"",
                         [&](const std::string& screen) { return screen.find(text) != std::string::npos; });
    }
    // Waits until the pane's screen is as asked and is the one the host holds.
    ::testing::AssertionResult settlesOn(const std::string& what,
                                         const std::function<bool(const std::string&)>& is) {
        std::string host;
        bool same = waitFor(
            [&] {
                if (!is(paneScreen())) {
                    return false;
                }
                auto v = hostView(socket);
                host = v ? v->screen : std::string();
                return host == paneScreen();
            },
            60000);
        if (same) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "waiting for " << what << "\npane:\n"
                                             << paneScreen() << "host:\n"
                                             << host;
    }
};

} // namespace

TEST_F(PaneOnRealHost, AFullScreenProgramRedrawsAsTheHostSeesIt) {
    if (!haveProgram(kVim)) {
        GTEST_SKIP() << kVim << " is not installed";
    }
    std::string file = dir / "home/lines.txt";
    {
        std::ofstream out(file);
        for (int i = 1; i <= 400; ++i) {
            out << "line " << i << " of the file, with some words after it to wrap\n";
        }
    }
    TerminalProfile profile = profileOf("p", std::string(kVim) + " -u NONE -N -i NONE " + file, "home", "");
    ASSERT_TRUE(terminals->connect());
    terminals->createSession(*view, profile, std::nullopt);
    ASSERT_TRUE(settlesOn("line 1 of the file"));

    control(Qt::Key_F); // a page on: every row is drawn again
    control(Qt::Key_F);
    ASSERT_TRUE(settlesOn("two pages on", [](const std::string& screen) {
        return std::regex_search(screen, std::regex("^line [3-9][0-9] of"));
    }));
    type(":set number\r"); // every row changes
    ASSERT_TRUE(settlesOn("numbered rows", [](const std::string& screen) {
        return std::regex_search(screen, std::regex("^ *([0-9]+) line \\1 of"));
    }));
    type("G");
    ASSERT_TRUE(settlesOn("400 line 400"));

    // A smaller pane: the host is told, the program draws the screen again for it.
    auto before = view->gridSize();
    view->resize(500, 300);
    ASSERT_TRUE(waitFor([&] { return view->gridSize() != before; }));
    ASSERT_TRUE(settlesOn("400 line 400"));
    auto host = hostView(socket);
    ASSERT_TRUE(host);
    EXPECT_EQ(int(host->info.cols), view->gridSize().first);
    EXPECT_EQ(int(host->info.rows), view->gridSize().second);
    type(":q!\r");
}

// Megabytes of dense colours, wide characters and combining marks, cut wherever the host's pieces
// and the connection's frames fall: every byte reaches the pane, which ends on the host's screen.
TEST_F(PaneOnRealHost, ALargeColouredOutputEndsAsTheHostSeesIt) {
    std::string file = dir / "home/colours.txt";
    {
        std::ofstream out(file, std::ios::binary);
        std::string text;
        for (int i = 0; text.size() < (size_t(4) << 20); ++i) {
            text += "\x1b[3" + std::to_string(i % 8) + "mword" + std::to_string(i) + "\x1b[0m \x1b[1;9" +
                    std::to_string((i + 3) % 8) + "m\xe4\xb8\xad\xe6\x96\x87\x1b[0m \x1b[38;5;" +
                    std::to_string(i % 256) + "me\xcc\x81t\xc3\xa9\x1b[48;2;" + std::to_string(i % 200) +
                    ";40;90m\xe5\xad\x97\xe7\xac\xa6\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88\x1b[0m line " +
                    std::to_string(i) + (i % 7 == 0 ? std::string(90, '-') : std::string()) + "\r\n";
        }
        out << text;
    }
    TerminalProfile profile =
        profileOf("p", "cat " + file + "; printf 'all printed\\n'; exec cat", "home", "");
    ASSERT_TRUE(terminals->connect());
    terminals->createSession(*view, profile, std::nullopt);
    ASSERT_TRUE(settlesOn("all printed"));
    EXPECT_NE(paneScreen().find("\xe5\xad\x97\xe7\xac\xa6"), std::string::npos) << paneScreen();
}
