// The terminal client on a recorded connection: what it sends for panes, how host messages reach
// them, and what panes hear when the host goes away.
#include "Tovik_Welmo/terminal/model/TerminalPane.hpp"
#include "tests/terminal/TerminalFakes.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_terminal;
using namespace std::chrono_literals;

namespace {

// A profile that carries only an ID, so a session created from it sends neither a command nor a
// folder (see the first create below).
const TerminalProfile kPlain = profileOf("P-DEFAULT");

// Screens and fed bytes hold more than the one piece a test checks for, so the tests match
// substrings rather than whole texts.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The line a pane is fed once its session cannot come back. It may follow a colour escape, so the
// tests look for it inside the fed bytes, and they count it to show it arrives only once.
const std::string kStopped = "[сервер сессий остановлен]";

} // namespace

TEST(ClientConnects, SaysHelloWithTheComputersNameAndStartsNoHostWithoutATool) {
    struct Case {
        std::optional<std::string> computer;
        std::string client;
    };
    // A named computer gives "mac:desk"; both a missing name and an empty one fall back to
    // "mac:Mac".
    for (const Case& c : {Case{std::string("desk"), "mac:desk"}, Case{std::nullopt, "mac:Mac"},
                          Case{std::string(), "mac:Mac"}}) {
        ClientFixture f;
        f.computer = c.computer;
        ASSERT_TRUE(f.terminals->connect());
        // On connect, hello is the only control sent.
        ASSERT_EQ(f.link().controls().size(), 1u);
        EXPECT_EQ(f.link().controls()[0].op, "hello");
        EXPECT_EQ(f.link().controls()[0].client, c.client);
        // Connected already: nothing new.
        EXPECT_TRUE(f.terminals->connect());
        // A second connect on a live link returns true and opens no second link.
        EXPECT_EQ(f.links.size(), 1u);
    }
    ClientFixture noTool;
    // With no tool and no running host, connect fails without trying to start anything.
    noTool.tool.reset();
    noTool.hostRuns = false;
    EXPECT_FALSE(noTool.terminals->connect());
    EXPECT_EQ(noTool.starts, 0);

    ClientFixture noHost;
    noHost.hostRuns = false;
    // A tool is there but the host neither runs nor starts: connect fails and no link is recorded.
    noHost.hostStarts = false;
    EXPECT_FALSE(noHost.terminals->connect());
    EXPECT_TRUE(noHost.links.empty());
}

TEST(ClientRoutes, CreatedRepliesGoToPanesInTheOrderTheyAsked) {
    ClientFixture f;
    ASSERT_TRUE(f.terminals->connect());
    FakeWindow window;
    FakePane& first = window.add();
    FakePane& second = window.add();
    f.terminals->createSession(first, kPlain, std::nullopt);
    f.terminals->createSession(second, profileOf("P-TOP", "top", "path", "~/work"), std::string("/tmp"));
    auto creates = f.link().controls();
    // Index 0 is the hello, so the two creates sit at 1 and 2, each with the fresh pane's 80 by 24
    // size.
    ASSERT_EQ(creates.size(), 3u);
    EXPECT_EQ(creates[1].op, "create");
    EXPECT_EQ(creates[1].cols, 80);
    EXPECT_EQ(creates[1].rows, 24);
    EXPECT_FALSE(creates[1].command);
    EXPECT_FALSE(creates[1].cwd);
    // The folder passed to createSession wins over the profile's own "~/work" path.
    EXPECT_EQ(creates[2].command, "top");
    EXPECT_EQ(creates[2].cwd, "/tmp");
    // Each pane takes its profile ID when the create is sent, before any reply names its session.
    EXPECT_EQ(first.profileID, "P-DEFAULT");
    EXPECT_EQ(second.profileID, "P-TOP");

    // A reply without a session binds nobody.
    f.link().receive(message("created"));
    // Replies are matched first-in, first-out: s1 goes to the first pane that asked and s2 to the
    // second.
    EXPECT_EQ(f.terminals->pending().size(), 2u);
    f.link().receive(message("created", "s1"));
    f.link().receive(message("created", "s2"));
    EXPECT_EQ(first.session, "s1");
    EXPECT_EQ(second.session, "s2");
    EXPECT_TRUE(f.terminals->pending().empty());
    // A reply nobody waits for is ignored.
    f.link().receive(message("created", "s3"));
    EXPECT_TRUE(f.terminals->panesOf("s3").empty());

    // Output is routed by session ID, so only the pane bound to s2 shows it.
    f.link().output("s2", "hello");
    EXPECT_TRUE(contains(second.screen(), "hello"));
    EXPECT_FALSE(contains(first.screen(), "hello"));
}

TEST(ClientRoutes, OneSessionInTwoPanesGetsItsOutputTwiceAndEndsWithTheLastPane) {
    ClientFixture f;
    ASSERT_TRUE(f.terminals->connect());
    FakeWindow a;
    FakeWindow b;
    FakePane& left = a.add();
    FakePane& right = b.add();
    f.terminals->attachSession(left, "s1", std::nullopt);
    f.terminals->attachSession(right, "s1", std::string("P-TOP"));
    // An attach without a profile gives the pane P-DEFAULT; a named profile is used as given.
    EXPECT_EQ(left.profileID, "P-DEFAULT");
    EXPECT_EQ(right.profileID, "P-TOP");
    auto attach = f.link().controls().back();
    EXPECT_EQ(attach.op, "attach");
    EXPECT_EQ(attach.session, "s1");
    EXPECT_EQ(attach.cols, 80);

    f.link().output("s1", "one ");
    f.link().output("s1", "two");
    // Each pane of the session is fed every chunk in full, in arrival order.
    EXPECT_EQ(left.fed, "one two");
    EXPECT_EQ(right.fed, "one two");
    // Output of a session no pane shows goes nowhere.
    f.link().output("s9", "lost");

    // A pane whose session another pane still shows is only detached; closing the last pane kills
    // the session when the second argument is false.
    f.terminals->closeSession(left, false);
    EXPECT_EQ(f.link().ops().back(), "detach");
    f.terminals->closeSession(right, false);
    EXPECT_EQ(f.link().ops().back(), "kill");
    EXPECT_TRUE(f.terminals->panesOf("s1").empty());

    FakePane& kept = a.add();
    f.terminals->attachSession(kept, "s2", std::nullopt);
    // With true the session is kept running, so even the only pane sends a detach.
    f.terminals->closeSession(kept, true);
    EXPECT_EQ(f.link().controls().back().op, "detach");
    EXPECT_EQ(f.link().controls().back().session, "s2");
}

TEST(ClientRoutes, TitlesReachEveryPaneButOnlyTheFocusedOneNamesTheWindow) {
    ClientFixture f;
    ASSERT_TRUE(f.terminals->connect());
    FakeWindow window;
    FakePane& first = window.add();
    FakePane& second = window.add();
    f.terminals->attachSession(first, "s1", std::nullopt);
    f.terminals->attachSession(second, "s1", std::nullopt);
    // In a badge format, "\(title)" is replaced by the title; the text around it stays.
    first.badgeFormat = "\\(title)";
    second.badgeFormat = "[\\(title)]";
    window.focused = &second;
    // The host's title reaches both panes and both badges, but the window title follows only the
    // focused pane, which here is second.
    f.link().receive(message("title", "s1", std::string("vim")));
    EXPECT_EQ(first.hostTitle, "vim");
    EXPECT_EQ(second.hostTitle, "vim");
    EXPECT_EQ(first.badge, "vim");
    EXPECT_EQ(second.badge, "[vim]");
    EXPECT_EQ(window.title, "vim");

    window.focused = &first;
    window.title.clear();
    // A title from the pane's own engine takes the same path. The focus is now on first, so the
    // cleared window title stays empty.
    second.engineTitleChanged("htop");
    EXPECT_EQ(second.hostTitle, "htop");
    EXPECT_EQ(second.badge, "[htop]");
    EXPECT_EQ(window.title, "");

    // Without a title nothing changes.
    f.link().receive(message("attached", "s1"));
    EXPECT_EQ(first.hostTitle, "vim");
}

TEST(ClientRoutes, AnExitedSessionTakesItsPanesOutOfTheirWindows) {
    ClientFixture f;
    ASSERT_TRUE(f.terminals->connect());
    FakeWindow window;
    FakePane& gone = window.add();
    FakePane& stays = window.add();
    f.terminals->attachSession(gone, "s1", std::nullopt);
    f.terminals->attachSession(stays, "s2", std::nullopt);
    f.link().receive(message("exited"));
    EXPECT_EQ(window.owned.size(), 2u);
    f.link().receive(message("exited", "s1"));
    ASSERT_EQ(window.owned.size(), 1u);
    EXPECT_EQ(window.owned.front().get(), &stays);
    EXPECT_TRUE(f.terminals->panesOf("s1").empty());
    // The session's routing is gone, so output for s1 after it exits must reach nobody.
    f.link().output("s1", "after");
}

TEST(ClientRoutes, EngineAnswersLeaveOnceWhateverTheNumberOfPanes) {
    ClientFixture f;
    ASSERT_TRUE(f.terminals->connect());
    FakeWindow window;
    FakePane& first = window.add();
    FakePane& second = window.add();
    f.terminals->attachSession(first, "s1", std::nullopt);
    f.terminals->attachSession(second, "s1", std::nullopt);
    // The program asks for the device attributes and the cursor position.
    f.link().output("s1", "\x1b[c\x1b[6n");
    auto inputs = f.link().inputs();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].first, "s1");
    EXPECT_TRUE(contains(inputs[0].second, "\x1b[?"));
    EXPECT_EQ(inputs[1].second, "\x1b[1;1R");

    // The first pane gone, the other one answers.
    f.terminals->closeSession(first, true);
    // With the first pane closed, the remaining pane must take over answering.
    f.link().output("s1", "\x1b[6n");
    EXPECT_EQ(f.link().inputs().size(), 3u);
}

TEST(ClientRoutes, BroadcastTypesIntoEverySessionOfTheWindow) {
    ClientFixture f;
    ASSERT_TRUE(f.terminals->connect());
    FakeWindow window;
    FakePane& a = window.add();
    FakePane& b = window.add();
    FakePane& c = window.add();
    f.terminals->attachSession(a, "s1", std::nullopt);
    f.terminals->attachSession(b, "s2", std::nullopt);
    c.terminals = f.terminals;
    f.terminals->createSession(c, kPlain, std::nullopt); // still waiting: no session

    // Without broadcasting, input goes only to the typing pane's session.
    b.sendInput("x");
    EXPECT_EQ(f.link().inputs(), (std::vector<std::pair<std::string, std::string>>{{"s2", "x"}}));

    window.broadcasting = true;
    // Typed in c, which still has no session, the key goes to s1 and s2 in the window's pane
    // order, and c itself adds nothing.
    c.sendInput("y");
    auto inputs = f.link().inputs();
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[1], (std::pair<std::string, std::string>{"s1", "y"}));
    EXPECT_EQ(inputs[2], (std::pair<std::string, std::string>{"s2", "y"}));

    // Two panes of one session: the session gets the key twice.
    f.terminals->attachSession(c, "s1", std::nullopt);
    a.sendInput("z");
    size_t toS1 = 0;
    for (const auto& [session, bytes] : f.link().inputs()) {
        toS1 += session == "s1" && bytes == "z";
    }
    EXPECT_EQ(toS1, 2u);

    // An engine answer is never broadcast.
    f.link().output("s2", "\x1b[6n");
    // Even while broadcasting, an engine answer goes only to the session that asked.
    EXPECT_EQ(f.link().inputs().back().first, "s2");
}

TEST(ClientLists, WaitersGetTheNextListAndNeverWaitForAHostThatIsNotThere) {
    ClientFixture f;
    f.hostRuns = false;
    std::vector<size_t> got;
    // With no host running, the waiter is answered at once with an empty list; no host is started
    // and no link is opened.
    f.terminals->listSessions([&](const auto& list) { got.push_back(list.size()); });
    EXPECT_EQ(got, std::vector<size_t>{0});
    EXPECT_EQ(f.starts, 0);
    EXPECT_FALSE(f.terminals->connected());

    f.hostRuns = true;
    int observed = 0;
    f.terminals->observeSessions([&] { ++observed; });
    f.terminals->listSessions([&](const auto& list) {
        got.push_back(list.size());
        // A waiter that asks again waits for the next reply.
        f.terminals->listSessions([&](const auto& again) { got.push_back(100 + again.size()); });
    });
    f.terminals->listSessions([&](const auto& list) { got.push_back(10 + list.size()); });
    // Each listSessions call sends its own list after the hello that connecting sends.
    EXPECT_EQ(f.link().ops(), (std::vector<std::string>{"hello", "list", "list"}));
    f.link().receive(sessionList({"a", "b"}));
    // One reply answers every waiter queued before it (2 and 12). The waiter added from inside a
    // callback waits for the next reply, which is empty here and so gives 100 + 0.
    EXPECT_EQ(got, (std::vector<size_t>{0, 2, 12}));
    EXPECT_EQ(f.terminals->sessions().size(), 2u);
    ASSERT_NE(f.terminals->sessionInfo("b"), nullptr);
    EXPECT_EQ(f.terminals->sessionInfo("z"), nullptr);
    // A list without its field is an empty list, and still completes every waiter.
    f.link().receive(message("sessions"));
    EXPECT_EQ(got, (std::vector<size_t>{0, 2, 12, 100}));
    EXPECT_TRUE(f.terminals->sessions().empty());
    // The observer hears once per list reply.
    EXPECT_EQ(observed, 2);
}

TEST(ClientLists, WaitersAreAnsweredWhenTheConnectionEnds) {
    ClientFixture f;
    ASSERT_TRUE(f.terminals->connect());
    std::vector<size_t> got;
    f.terminals->listSessions([&](const auto& list) { got.push_back(list.size()); });
    // A connection that ends answers the queued waiters with an empty list instead of leaving them
    // waiting.
    f.hostDies();
    EXPECT_EQ(got, std::vector<size_t>{0});
}

TEST(ClientReconnects, ListedSessionsComeBackAndTheRestShowTheStoppedLine) {
    ClientFixture f;
    ASSERT_TRUE(f.terminals->connect());
    FakeWindow one;
    FakeWindow two;
    FakePane& a = one.add();
    FakePane& b = one.add();
    FakePane& c = two.add();
    FakePane& waiting = two.add();
    f.terminals->attachSession(a, "s1", std::nullopt);
    f.terminals->attachSession(b, "s2", std::nullopt);
    f.terminals->attachSession(c, "s3", std::nullopt);
    f.terminals->createSession(waiting, kPlain, std::nullopt);
    f.link().output("s1", "before");

    f.link().drop();
    EXPECT_FALSE(f.terminals->connected());
    // The pane that never got its session hears at once that the host stopped.
    EXPECT_TRUE(contains(waiting.fed, "\x1b[31m" + kStopped));
    EXPECT_TRUE(f.terminals->pending().empty());
    EXPECT_EQ(f.links.size(), 1u);

    // The reconnect fires at exactly 2000 ms after the drop: 1999 ms opens nothing, one more opens
    // the second link.
    f.queue.advance(1999ms);
    EXPECT_EQ(f.links.size(), 1u);
    f.queue.advance(1ms);
    ASSERT_EQ(f.links.size(), 2u);
    // A new link sends hello, then a list, to learn which sessions survived.
    EXPECT_EQ(f.link().ops(), (std::vector<std::string>{"hello", "list"}));
    f.link().receive(sessionList({"s1", "s3"}));

    // Listed sessions are attached again, and their panes are reset once, which is why "before" is
    // gone from a's screen. b's s2 is not listed, so b gets the stopped line and keeps its session
    // ID.
    EXPECT_EQ(a.resets, 1);
    EXPECT_EQ(c.resets, 1);
    EXPECT_EQ(b.resets, 0);
    EXPECT_TRUE(contains(b.fed, kStopped));
    EXPECT_FALSE(contains(a.fed, kStopped));
    std::vector<std::string> attached;
    for (const auto& m : f.link().controls()) {
        if (m.op == "attach") {
            attached.push_back(*m.session);
        }
    }
    // The test does not fix the order of the re-attaches, so the IDs are sorted before comparing.
    std::sort(attached.begin(), attached.end());
    EXPECT_EQ(attached, (std::vector<std::string>{"s1", "s3"}));
    f.link().output("s1", "again");
    EXPECT_TRUE(contains(a.screen(), "again"));
    EXPECT_FALSE(contains(a.screen(), "before"));
    EXPECT_EQ(b.session, "s2");
}

TEST(ClientReconnects, AHostThatStaysDownLeavesEveryPaneTheStoppedLineOnce) {
    ClientFixture f;
    ASSERT_TRUE(f.terminals->connect());
    FakeWindow window;
    FakePane& a = window.add();
    FakePane& b = window.add();
    f.terminals->attachSession(a, "s1", std::nullopt);
    f.terminals->attachSession(b, "s2", std::nullopt);
    f.hostStarts = false;
    f.hostDies();
    // Ten seconds of a host that will not start still leaves each pane exactly one stopped line,
    // and no second link.
    f.queue.advance(10s);
    for (FakePane* p : {&a, &b}) {
        size_t first = p->fed.find(kStopped);
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(p->fed.find(kStopped, first + 1), std::string::npos);
    }
    EXPECT_EQ(f.links.size(), 1u);

    // A new window later connects afresh; the stopped panes stay as they are.
    f.hostRuns = true;
    // Opening a window connects afresh, but the stopped panes are not reset or attached again.
    ASSERT_NE(f.terminals->openWindow(false), nullptr);
    EXPECT_EQ(f.links.size(), 2u);
    EXPECT_EQ(a.resets, 0);
}

TEST(ClientReconnects, NothingIsReopenedForPanesNoLongerInAWindow) {
    ClientFixture f;
    ASSERT_TRUE(f.terminals->connect());
    FakeWindow window;
    FakePane& a = window.add();
    f.terminals->attachSession(a, "s1", std::nullopt);
    // A pane whose window is closed gives no reason to reconnect, so nothing is started and no
    // link is opened even though the host runs.
    window.open = false;
    f.hostDies();
    f.hostRuns = true;
    f.queue.advance(5s);
    EXPECT_EQ(f.links.size(), 1u);
    EXPECT_EQ(f.starts, 0);

    // A pane that goes while the reconnect waits is simply gone from it.
    ClientFixture g;
    ASSERT_TRUE(g.terminals->connect());
    auto gone = std::make_unique<FakeWindow>();
    FakePane& b = gone->add();
    g.terminals->attachSession(b, "s1", std::nullopt);
    g.link().drop();
    // The window and its pane are destroyed while the reconnect waits; with no pane left, the
    // reconnect opens no link.
    gone.reset();
    g.queue.advance(5s);
    EXPECT_EQ(g.links.size(), 1u);
}

TEST(ClientWindows, OpeningAskedForAHostAndTheSwitchesBindTheFirstPane) {
    ClientFixture f;
    f.hostRuns = false;
    f.hostStarts = false;
    // No host: no window is returned and one alert is raised, and no controller is left behind.
    EXPECT_EQ(f.terminals->openWindow(false), nullptr);
    ASSERT_EQ(f.windows->alerts.size(), 1u);
    EXPECT_TRUE(contains(f.windows->alerts[0], "Терминал не запустился"));
    EXPECT_TRUE(f.terminals->controllers().empty());
    EXPECT_FALSE(f.windows->regular);

    f.hostStarts = true;
    // Once the host can start, a new terminal opens one window shown once, sends a create for its
    // first pane with the default profile, and marks the application regular.
    f.terminals->openNewTerminal();
    ASSERT_EQ(f.windows->windows.size(), 1u);
    FakeWindow& window = *f.windows->windows[0];
    EXPECT_EQ(window.shows, 1);
    EXPECT_TRUE(f.windows->regular);
    EXPECT_EQ(f.link().ops().back(), "create");
    EXPECT_EQ(window.owned[0]->profileID, "P-DEFAULT");
    EXPECT_EQ(f.terminals->controllers().size(), 1u);

    // Closing the last window drops its controller and clears regular again.
    f.terminals->windowClosed(window);
    EXPECT_TRUE(f.terminals->controllers().empty());
    EXPECT_FALSE(f.windows->regular);
}

TEST(ClientWindows, AttachingByIdNeverStartsAHostAndOpensOnlyAListedSession) {
    ClientFixture f;
    f.hostRuns = false;
    // Attaching by ID never starts a host: with none running, no window opens.
    f.terminals->attachTerminal("s1");
    EXPECT_EQ(f.starts, 0);
    EXPECT_TRUE(f.windows->windows.empty());

    f.hostRuns = true;
    f.terminals->attachTerminal("s9");
    // The session list decides: s9 is not listed, so no window opens; s1 is, so it gets a window
    // whose first pane is attached to it and shown once.
    f.link().receive(sessionList({"s1"}));
    EXPECT_TRUE(f.windows->windows.empty());

    f.terminals->attachTerminal("s1");
    f.link().receive(sessionList({"s1"}));
    ASSERT_EQ(f.windows->windows.size(), 1u);
    EXPECT_EQ(f.windows->windows[0]->owned[0]->session, "s1");
    EXPECT_EQ(f.link().controls().back().op, "attach");
    EXPECT_EQ(f.windows->windows[0]->shows, 1);
}

TEST(ClientProfiles, TheStartFolderFollowsTheProfilesRule) {
    ClientFixture f;
    FakeWindow window;
    FakePane& pane = window.add();
    pane.cwd = "/srv/project";
    struct Case {
        TerminalProfile profile;
        const TerminalPane* from;
        std::optional<std::string> folder;
    };
    // The cases cover each rule. home gives no folder. reuse takes the given pane's cwd, or
    // nothing without one. path expands "~" against the fixture's home (/home/me) and keeps
    // absolute paths. An empty path, or any other mode, gives nothing.
    const Case cases[] = {
        {profileOf("p", "", "home", "/x"), &pane, std::nullopt},
        {profileOf("p", "", "reuse", ""), &pane, std::string("/srv/project")},
        {profileOf("p", "", "reuse", ""), nullptr, std::nullopt},
        {profileOf("p", "", "path", "~/work"), nullptr, std::string("/home/me/work")},
        {profileOf("p", "", "path", "~"), nullptr, std::string("/home/me")},
        {profileOf("p", "", "path", "/data"), &pane, std::string("/data")},
        {profileOf("p", "", "path", ""), &pane, std::nullopt},
        {profileOf("p", "", "elsewhere", "/data"), &pane, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.terminals->workingDirectory(c.profile, c.from), c.folder)
            << c.profile.directory << " " << c.profile.directoryPath;
    }
    FakePane bare;
    // A pane that has no cwd gives reuse nothing to reuse.
    EXPECT_EQ(f.terminals->workingDirectory(profileOf("p", "", "reuse"), &bare), std::nullopt);
}

TEST(ClientRestores, NothingWithoutASavedLayout) {
    ClientFixture f;
    ASSERT_TRUE(f.terminals->connect());
    // With no saved layout, restore sends no controls beyond the hello.
    f.terminals->restore();
    EXPECT_EQ(f.link().ops(), std::vector<std::string>{"hello"});
}
