// The pane's rules without its drawing: the folder of a directory report, the badge, the grid for a
// size, zoom, clearing, and the question asked before running programs end.
#include "Tovik_Welmo/schemes/model/TerminalProfile.hpp"
#include "Tovik_Welmo/schemes/model/TerminalScheme.hpp"
#include "Tovik_Welmo/terminal/model/TerminalPane.hpp"
#include "Tovik_Welmo/terminal/model/TerminalWindowTexts.hpp"
#include "tests/terminal/TerminalFakes.hpp"

#include <climits>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_terminal;

// A file URL yields its percent-decoded path without the host. A plain path, text that is not a
// URL, and a URL with a broken escape such as "%zz" all come back unchanged.
TEST(PaneRules, ADirectoryReportIsAURLsPathOrTheTextItself) {
    struct Case {
        const char* report;
        const char* cwd;
    };
    const Case cases[] = {
        {"file://host/Users/me/My%20Dir", "/Users/me/My Dir"},
        {"file:///tmp/a", "/tmp/a"},
        {"/plain/path with space", "/plain/path with space"},
        {"file://host/bad%zzescape", "file://host/bad%zzescape"},
        {"not a url", "not a url"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalPaneRules::directoryFromReport(c.report), c.cwd) << c.report;
    }
    FakeWindow window;
    FakePane& pane = window.add();
    // With the directory alone as the badge format, the badge follows cwd.
    pane.badgeFormat = "\\(cwd)";
    // No report leaves the pane with no directory.
    pane.updateDirectory(std::nullopt);
    EXPECT_FALSE(pane.cwd);
    // One report sets the pane's directory, the window's represented path and the badge together.
    pane.updateDirectory(std::string("file://host/srv/x"));
    EXPECT_EQ(pane.cwd, "/srv/x");
    EXPECT_EQ(window.represented, "/srv/x");
    EXPECT_EQ(pane.badge, "/srv/x");
    // Longer than any path: no folder, and the badge and title keep theirs.
    pane.updateDirectory("file://host/" + std::string(PATH_MAX, 'd'));
    EXPECT_EQ(pane.cwd, "/srv/x");
    EXPECT_EQ(window.represented, "/srv/x");
}

TEST(PaneRules, TheBadgeFillsItsPlaceholdersInOrder) {
    TerminalPaneRules::BadgeValues v;
    // The title holds a placeholder of its own, which gets filled from session after the title is
    // put in.
    v.title = "vim \\(session)";
    v.cwd = "/home/me/src";
    v.host = "desk";
    v.user = "me";
    v.session = "S1";
    v.home = "/home/me";
    struct Case {
        const char* format;
        const char* text;
    };
    // Paths under home are shortened with "~", so "/home/me/src" shows as "~/src". "\\\\(user)" in
    // source is the text \\(user), which comes out as one backslash followed by the user.
    const Case cases[] = {
        {"\\(user)@\\(host):\\(cwd)", "me@desk:~/src"},
        // Text an earlier placeholder brought in is filled by a later one.
        {"\\(title)", "vim S1"},
        {"\\(cwd) \\(cwd)", "~/src ~/src"},
        {"\\\\(user)", "\\me"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalPaneRules::badge(c.format, v), c.text) << c.format;
    }
    // A placeholder whose value is missing becomes empty text.
    v.cwd.reset();
    v.session.reset();
    v.host.reset();
    EXPECT_EQ(TerminalPaneRules::badge("\\(cwd)\\(session)\\(host)", v), "");
    // A trailing slash on home still matches the path equal to it. "/home/meek" is kept whole,
    // since it only shares the characters "/home/me" and is not below that folder.
    EXPECT_EQ(TerminalPaneRules::abbreviatedPath("/home/me", "/home/me/"), "~");
    EXPECT_EQ(TerminalPaneRules::abbreviatedPath("/home/meek", "/home/me"), "/home/meek");
}

TEST(PaneRules, TheGridNeverShrinksBelowOneByOne) {
    struct Case {
        double width, height, cellWidth, cellHeight;
        std::pair<int, int> grid;
    };
    // The grid counts whole cells that fit: 807/8 is 100.875 and 495/16 is about 30.9, giving 100
    // by 30 just like 800 by 480. A size too small for one cell, a negative size, a zero cell or
    // an oversized cell gives 1 by 1, and a huge area stops at 4096 each way.
    const Case cases[] = {
        {800, 480, 8, 16, {100, 30}},   {807, 495, 8, 16, {100, 30}}, {5, 5, 8, 16, {1, 1}},
        {-20, -1, 8, 16, {1, 1}},       {800, 480, 0, 0, {1, 1}},     {800, 480, 900, 900, {1, 1}},
        {1e9, 1e9, 1, 1, {4096, 4096}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalPaneRules::gridFor(c.width, c.height, c.cellWidth, c.cellHeight), c.grid)
            << c.width;
    }
}

TEST(PaneRules, ZoomStopsAtSevenPointsOnTheWayDownOnly) {
    FakePane pane;
    // At 7 points, smallerFont refuses and fontDelta stays 0; at 8 it steps to -1.
    EXPECT_FALSE(pane.smallerFont(7.0));
    EXPECT_EQ(pane.fontDelta, 0);
    EXPECT_TRUE(pane.smallerFont(8.0));
    EXPECT_EQ(pane.fontDelta, -1);
    for (int i = 0; i < 100; ++i) {
        pane.biggerFont();
    }
    // From -1, a hundred steps up reach 99, so going up meets no stop in that range.
    EXPECT_EQ(pane.fontDelta, 99);
    // actualSizeFont reports whether it changed anything: true from 99, false once fontDelta is
    // already 0.
    EXPECT_TRUE(pane.actualSizeFont());
    EXPECT_FALSE(pane.actualSizeFont());
    EXPECT_EQ(pane.fontDelta, 0);
}

TEST(PaneRules, ClearingASessionlessPaneEmptiesItAndSendsNothing) {
    ClientFixture f;
    ASSERT_TRUE(f.terminals->connect());
    FakeWindow window;
    FakePane& pane = window.add();
    f.terminals->attachSession(pane, "s1", std::nullopt);
    f.link().output("s1", "old text");
    // Clearing a bound pane resets it once and sends a form feed (0x0c) to s1.
    pane.clearBuffer();
    EXPECT_EQ(pane.resets, 1);
    EXPECT_EQ(f.link().inputs().back(), (std::pair<std::string, std::string>{"s1", "\x0c"}));
    size_t sent = f.link().sent.size();
    // A pane with no session still resets, and the link's sent count stays the same.
    FakePane lone;
    lone.clearBuffer();
    EXPECT_EQ(lone.resets, 1);
    EXPECT_EQ(f.link().sent.size(), sent);
}

TEST(PaneRules, AResizeGoesOutOnlyForABoundPane) {
    ClientFixture f;
    ASSERT_TRUE(f.terminals->connect());
    FakeWindow window;
    FakePane& pane = window.add();
    pane.terminals = f.terminals;
    // Before the pane has a session, a resize sends nothing: the link has seen only its "hello".
    pane.engine.resize(100, 30);
    EXPECT_EQ(f.link().ops(), std::vector<std::string>{"hello"});
    f.terminals->attachSession(pane, "s1", std::nullopt);
    // Once the pane is bound, a resize goes out as a "resize" control for s1 with the new columns
    // and rows and no title.
    pane.engine.resize(120, 40);
    auto m = f.link().controls().back();
    EXPECT_EQ(m.op, "resize");
    EXPECT_EQ(m.session, "s1");
    EXPECT_EQ(m.cols, 120);
    EXPECT_EQ(m.rows, 40);
    EXPECT_FALSE(m.title);
}

TEST(CloseQuestion, NamesTheRunningProgramsInPaneOrder) {
    // No running programs means no question is asked.
    EXPECT_FALSE(TerminalWindowTexts::closeQuestion({}));
    auto one = TerminalWindowTexts::closeQuestion({"vim"});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->message, "В этой вкладке работает «vim»");
    EXPECT_EQ(one->buttons, (std::vector<std::string>{"Оставить работать", "Завершить", "Отмена"}));
    auto two = TerminalWindowTexts::closeQuestion({"vim", "top"});
    EXPECT_EQ(two->message, "Работают программы: vim, top");
    // Buttons 0, 1 and 2 map to keep running, end sessions and cancel. Any other index, such as
    // -1, cancels.
    EXPECT_EQ(TerminalWindowTexts::choiceOfButton(0), TerminalWindowTexts::CloseChoice::keepRunning);
    EXPECT_EQ(TerminalWindowTexts::choiceOfButton(1), TerminalWindowTexts::CloseChoice::endSessions);
    EXPECT_EQ(TerminalWindowTexts::choiceOfButton(2), TerminalWindowTexts::CloseChoice::cancel);
    EXPECT_EQ(TerminalWindowTexts::choiceOfButton(-1), TerminalWindowTexts::CloseChoice::cancel);

    ClientFixture f;
    ASSERT_TRUE(f.terminals->connect());
    FakeWindow window;
    FakePane& a = window.add();
    FakePane& b = window.add();
    FakePane& c = window.add();
    f.terminals->attachSession(a, "s1", std::nullopt);
    f.terminals->attachSession(b, "s2", std::nullopt);
    // The pane bound to "gone" is missing from the session list and adds no program; the other
    // programs appear in pane order.
    f.terminals->attachSession(c, "gone", std::nullopt);
    auto list = sessionList({"s1", "s2"});
    (*list.sessions)[0].foreground = "make";
    (*list.sessions)[1].foreground = "vim";
    f.link().receive(list);
    EXPECT_EQ(TerminalWindowTexts::runningPrograms(window.panes(), f.terminals.get()),
              (std::vector<std::string>{"make", "vim"}));
    // Without a terminals object there are no programs to name.
    EXPECT_TRUE(TerminalWindowTexts::runningPrograms(window.panes(), nullptr).empty());
    // When input goes to all panes, the subtitle joins the title after an em dash; otherwise the
    // title stands alone.
    EXPECT_EQ(TerminalWindowTexts::titleLine("bash", TerminalWindowTexts::subtitle(true)),
              "bash — Ввод во все панели");
    EXPECT_EQ(TerminalWindowTexts::titleLine("bash", TerminalWindowTexts::subtitle(false)), "bash");
}

TEST(ApplyingAProfile, CursorShapesAndPalettesAsTheEngineTakesThem) {
    struct Case {
        const char* shape;
        bool blink;
        term::CursorStyle style;
    };
    // The cases fit an exact lower-case match of the shape name, with any other name taken as a
    // block and the blink kept. So "Bar" gives a steady block and "BLOCK" a blinking one.
    const Case cases[] = {
        {"block", true, term::CursorStyle::BlinkingBlock},
        {"block", false, term::CursorStyle::SteadyBlock},
        {"underline", true, term::CursorStyle::BlinkingUnderline},
        {"underline", false, term::CursorStyle::SteadyUnderline},
        {"bar", true, term::CursorStyle::BlinkingBar},
        {"bar", false, term::CursorStyle::SteadyBar},
        {"Bar", false, term::CursorStyle::SteadyBlock},
        {"BLOCK", true, term::CursorStyle::BlinkingBlock},
    };
    for (const auto& c : cases) {
        TerminalProfile p = TerminalProfile::standard();
        p.cursor = c.shape;
        p.cursorBlink = c.blink;
        EXPECT_EQ(TerminalPaneRules::cursorStyle(p), c.style) << c.shape << c.blink;
    }
    TerminalScheme s = TerminalScheme::builtIn().front();
    auto colours = TerminalPaneRules::palette(s);
    ASSERT_EQ(colours.size(), 16u);
    // Each 8-bit channel is widened to 16 bits by multiplying by 257, so 0xC2 becomes 0xC2C2.
    EXPECT_EQ(colours[1].red, 0xC2 * 257);
    EXPECT_EQ(colours[15].blue, 0xEB * 257);
    s.ansi[2] = "#25BC24";
    // Dropping one entry leaves a scheme of 15 colours, and palette returns 15.
    s.ansi.pop_back();
    colours = TerminalPaneRules::palette(s);
    EXPECT_EQ(colours.size(), 15u);
    EXPECT_EQ(colours[2].green, 0);

    // A pane's engine keeps its palette for a scheme of 15 colours, and takes the other colours.
    FakePane pane;
    term::Rgb before = pane.engine.paletteColor(1);
    pane.engine.installPalette(colours);
    EXPECT_EQ(pane.engine.paletteColor(1), before);
}

// A known profile id puts that profile and its scheme on the pane. An unknown id falls back to
// P-DEFAULT, and a pane's own scheme override wins over the profile's scheme.
TEST(ApplyingAProfile, BindingPutsTheProfileAndTheSchemeInForceOnThePane) {
    ClientFixture f;
    ASSERT_TRUE(f.terminals->connect());
    FakeWindow window;
    FakePane& plain = window.add();
    FakePane& own = window.add();
    own.schemeOverride = "Dracula";
    f.terminals->attachSession(plain, "s1", std::string("P-TOP"));
    f.terminals->attachSession(own, "s1", std::string("no such id"));
    EXPECT_EQ(plain.profileID, "P-TOP");
    EXPECT_EQ(plain.schemeShown, "Scheme of P-TOP");
    EXPECT_EQ(own.profileID, "P-DEFAULT");
    EXPECT_EQ(own.schemeShown, "Dracula");
    // A zoom applies the pane's profile again, window-only scheme included.
    own.reapplyProfile();
    EXPECT_EQ(own.schemeShown, "Dracula");
    // After the attach and this reapply, looks reads 2.
    EXPECT_EQ(own.looks, 2);
    FakePane lone;
    lone.reapplyProfile();
    // A pane that was never bound shows "Welmo Dark" when its profile is reapplied.
    EXPECT_EQ(lone.schemeShown, "Welmo Dark");
}
