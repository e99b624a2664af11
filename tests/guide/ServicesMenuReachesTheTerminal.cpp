// The services menu's items and the terminal work behind them: its items in order, the sessions that
// run without a window with their labels, and asking the host for its sessions without ever
// starting one.

#include "Tovik_Welmo/panel/model/ServicesMenu.hpp"
#include "tests/terminal/TerminalFakes.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_terminal;
using K = ServicesMenuItem::Kind;

namespace {

// Reduces the menu to its item kinds so a whole order can be compared in one expectation, leaving
// the texts aside.
std::vector<K> kinds(const std::vector<ServicesMenuItem>& items) {
    std::vector<K> out;
    for (const auto& i : items) {
        out.push_back(i.kind);
    }
    return out;
}

// Builds one session entry as the host's list would carry it; foreground is nullopt when no
// program runs in front, and that decides whether the label gets a second part.
TermSessionInfo session(std::string id, std::string title, std::optional<std::string> foreground) {
    TermSessionInfo s;
    s.id = std::move(id);
    s.title = std::move(title);
    s.foreground = std::move(foreground);
    return s;
}

} // namespace

TEST(ServicesMenu, ItemsStandInTheirOrderAndTheSessionsSubmenuOnlyWithSessions) {
    // The order with no background sessions: fourteen items, three of them separators, so the menu
    // falls into four groups.
    const std::vector<K> without{K::newTerminal, K::myMacs,    K::remoteAccess, K::separator, K::cleanup,
                                 K::diskUsage,   K::uninstall, K::updates,      K::separator, K::systemPage,
                                 K::appsPage,    K::logPage,   K::separator,    K::guide};
    EXPECT_EQ(kinds(ServicesMenu::items(false)), without);
    auto with = without;
    // With sessions, the submenu item goes right after the new-terminal item and every later item
    // moves down one place. For example, myMacs goes from index 1 to index 2.
    with.insert(with.begin() + 1, K::backgroundSessions);
    EXPECT_EQ(kinds(ServicesMenu::items(true)), with);

    auto items = ServicesMenu::items(true);
    EXPECT_EQ(items[0].text, "Новый терминал");
    EXPECT_EQ(items[1].text, "Сессии в фоне");
    EXPECT_EQ(items[2].text, "Мои компьютеры…");
    EXPECT_EQ(items[3].text, "Доступ с телефона и компьютера…");
    EXPECT_EQ(items.back().text, "Инструкция");
    EXPECT_EQ(ServicesMenu::title(), "Сервисы");
}

TEST(ServicesMenu, ASessionIsLabelledWithItsTitleAndForegroundProgram) {
    // Title and program are joined by a space, an em dash and a space. With no program, only the
    // title is used. An empty title still keeps the space before the dash.
    EXPECT_EQ(ServicesMenu::sessionLabel(session("a", "~/src", std::string("vim"))), "~/src \u2014 vim");
    EXPECT_EQ(ServicesMenu::sessionLabel(session("b", "build", std::nullopt)), "build");
    EXPECT_EQ(ServicesMenu::sessionLabel(session("c", "", std::string("top"))), " \u2014 top");
}

TEST(ServicesMenu, WithoutAHostAskingForSessionsStartsNothingAndSendsNothing) {
    ClientFixture f;
    // With no host running, the request must neither launch a host (starts stays 0) nor open a
    // link to one.
    f.hostRuns = false;
    ServicesMenu::requestSessionList(*f.terminals);
    EXPECT_EQ(f.starts, 0);
    EXPECT_TRUE(f.links.empty());
    // Nothing was received, so the background list is empty, yet the menu still builds its fixed
    // items.
    EXPECT_TRUE(ServicesMenu::backgroundSessions(*f.terminals).empty());
    EXPECT_FALSE(ServicesMenu::items(false).empty());
}

TEST(ServicesMenu, ARunningHostIsAskedAndSessionsWithoutAPaneAreInTheBackground) {
    ClientFixture f;
    ServicesMenu::requestSessionList(*f.terminals);
    // Exactly one link is opened to the running host, and the request travels over it as a control
    // message that names no session.
    ASSERT_EQ(f.links.size(), 1u);
    EXPECT_EQ(f.starts, 0);
    ASSERT_FALSE(f.link().controls().empty());
    const TermMessage asked = f.link().controls().back();
    EXPECT_EQ(asked.op, "list");
    EXPECT_EQ(asked.session, std::nullopt);

    // The reply replaces the list, in the host's order; every session is in the background.
    TermMessage reply{"sessions"};
    // The host lists s-2 before s-1, and the background list keeps that order rather than sorting
    // by id.
    reply.sessions = std::vector<TermSessionInfo>{session("s-2", "two", std::nullopt),
                                                  session("s-1", "one", std::string("vim"))};
    // Delivering the reply through the fake link is what fills the list the menu reads; neither
    // session has a pane yet.
    f.link().receive(reply);
    auto background = ServicesMenu::backgroundSessions(*f.terminals);
    ASSERT_EQ(background.size(), 2u);
    EXPECT_EQ(background[0].id, "s-2");
    EXPECT_EQ(background[1].id, "s-1");

    // Choosing one opens a window on it, shown; then it has a pane and leaves the submenu.
    ServicesMenu::attachInNewWindow(*f.terminals, "s-1");
    // Attaching opened one window and showed it once, and it sent an attach control for that id
    // over the same link.
    ASSERT_EQ(f.windows->windows.size(), 1u);
    EXPECT_EQ(f.windows->windows[0]->shows, 1);
    auto attach = f.link().controls().back();
    EXPECT_EQ(attach.op, "attach");
    EXPECT_EQ(attach.session, "s-1");
    // s-1 now has a pane, so only s-2 is left in the background.
    background = ServicesMenu::backgroundSessions(*f.terminals);
    ASSERT_EQ(background.size(), 1u);
    EXPECT_EQ(background[0].id, "s-2");
}

TEST(ServicesMenu, ChoosingASessionWhileTheHostCannotBeReachedLeavesNoWindow) {
    ClientFixture f;
    f.hostRuns = false;
    // The host neither runs nor can be started, so the attach gives up before any window exists
    // and reports the failure as a single alert.
    f.hostStarts = false;
    ServicesMenu::attachInNewWindow(*f.terminals, "s-1");
    EXPECT_TRUE(f.windows->windows.empty());
    EXPECT_EQ(f.windows->alerts.size(), 1u);
}

TEST(ServicesMenu, TheSessionFilterKeepsTheHostsOrder) {
    std::vector<TermSessionInfo> listed{session("a", "", {}), session("b", "", {}), session("c", "", {})};
    // The predicate tells which ids already have a pane. Those are dropped, and the rest keep the
    // order they were listed in.
    auto out = ServicesMenu::backgroundSessions(listed, [](const std::string& id) { return id == "b"; });
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].id, "a");
    EXPECT_EQ(out[1].id, "c");
}
