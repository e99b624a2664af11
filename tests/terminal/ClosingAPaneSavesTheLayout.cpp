// The saved window layout follows a pane that closes: saved once the pane has left its window, so
// it no longer names the pane's session, whether the session ended or was kept running.

#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"
#include "tests/terminal/TerminalFakes.hpp"
#include "tests/terminal/TerminalQtApp.hpp"

#include <QApplication>
#include <QPointer>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_terminal;

namespace {

// Records, at each save, the sessions the window's panes name.
struct RecordingLayout final : TerminalLayoutStore {
    std::function<std::vector<std::string>()> named;
    std::vector<std::vector<std::string>> saves;
    bool hasLayout() override { return false; }
    void rebuild(const std::vector<TermSessionInfo>&) override {}
    void save() override { saves.push_back(named ? named() : std::vector<std::string>{}); }
};

TEST(TerminalLayoutSave, AClosedPanesSessionLeavesTheSavedLayout) {
    QApplication& app = qtApp();
    (void)app;
    for (int keep : {0, 1}) {
        SCOPED_TRACE(keep ? "kept running" : "ended");
        auto layout = std::make_shared<RecordingLayout>();
        ClientFixture f(nullptr, layout);
        f.terminals->connect();
        QPointer<TerminalWindowController> window = new TerminalWindowController(f.terminals, false);
        layout->named = [&window] {
            std::vector<std::string> out;
            if (window) {
                for (auto* view : window->views()) {
                    out.push_back(view->session.value_or("-"));
                }
            }
            return out;
        };
        window->setAsker([keep](const TerminalWindowTexts::CloseQuestion&) { return keep ? 0 : 1; });
        window->show();
        QApplication::setActiveWindow(window);
        f.terminals->createSession(*window->views()[0], profileOf("P-DEFAULT", "", "home", ""), std::nullopt);
        f.link().receive(message("created", "s1"));
        window->views()[0]->setFocus();
        window->splitFocused(true);
        f.link().receive(message("created", "s2"));
        ASSERT_TRUE(waitFor([&] { return window->views().size() == 2 && window->views()[1]->hasFocus(); }));
        ASSERT_FALSE(layout->saves.empty());
        EXPECT_EQ(layout->saves.back(), (std::vector<std::string>{"s1", "s2"}));

        window->closePane();
        // The host lists a program in s2, so the owner is asked; their answer closes the pane.
        TermMessage listed{"sessions"};
        TermSessionInfo one, two;
        one.id = "s1";
        two.id = "s2";
        two.foreground = "htop";
        listed.sessions = std::vector<TermSessionInfo>{one, two};
        f.link().receive(listed);
        ASSERT_TRUE(waitFor([&] { return window->views().size() == 1; }));
        EXPECT_EQ(layout->saves.back(), std::vector<std::string>{"s1"});
        delete window.data();
    }
}

} // namespace
