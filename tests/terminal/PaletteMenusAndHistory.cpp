// The palette's table, its highlighted row and result limit, the stored usage, the paste history,
// the terminal's menus and the accessible screen text: the rules, without a display.
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "Tovik_Welmo/terminal/model/TerminalAccessibility.hpp"
#include "Tovik_Welmo/terminal/model/TerminalActions.hpp"
#include "Tovik_Welmo/terminal/model/TerminalPaletteState.hpp"
#include "Tovik_Welmo/terminal/model/TerminalPaletteUsage.hpp"
#include "Tovik_Welmo/terminal/model/TerminalPasteHistory.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "term/engine/Terminal.hpp"

#include <gtest/gtest.h>
#include <limits>

using namespace welmo;
using namespace std::chrono_literals;

namespace {

// One profile and two sessions with the same title and cwd, s1 with no clients and s2 with one.
// There are three schemes, each named with a background colour; the last colour is empty.
PaletteSources sources() {
    PaletteSources s;
    s.profiles = {{"p1", "Работа"}};
    TermSessionInfo detached;
    detached.id = "s1";
    detached.title = "vim";
    detached.cwd = "/srv";
    TermSessionInfo attached = detached;
    attached.id = "s2";
    attached.clients = 1;
    s.sessions = {detached, attached};
    s.schemes = {{"Night", "101010"}, {"Paper", "FAFAFA"}, {"Broken", ""}};
    return s;
}

} // namespace

TEST(PaletteTable, TwentyTwoFixedCommandsThenProfilesDetachedSessionsAndSchemes) {
    auto handler = std::make_shared<TerminalActionHandler>();
    std::vector<std::string> done;
    handler->perform = [&](TerminalAction a) { done.push_back("action" + std::to_string(int(a))); };
    handler->openProfile = [&](const std::string& id) { done.push_back("profile " + id); };
    handler->openSession = [&](const std::string& id) { done.push_back("session " + id); };
    handler->chooseScheme = [&](const std::string& name) { done.push_back("scheme " + name); };
    auto table = makePaletteCommands(sources(), handler);
    // 22 fixed commands, plus one profile, plus one session (s2 has a client and is left out),
    // plus three schemes: 27 rows at indices 22, 23 and 24 to 26.
    ASSERT_EQ(table.size(), 22u + 1 + 1 + 3);
    EXPECT_EQ(table[0].id, "newWindow");
    EXPECT_EQ(table[0].title, "Новое окно");
    EXPECT_EQ(table[0].detail, "Ctrl+Shift+N");
    EXPECT_EQ(table[12].title, "История вставок…");
    EXPECT_EQ(table[12].detail, "Ctrl+Shift+H");
    EXPECT_EQ(table[21].id, "secure");
    EXPECT_EQ(table[21].title, "Безопасный ввод с клавиатуры");
    EXPECT_EQ(table[22].title, "Новое окно с профилем «Работа»");
    EXPECT_EQ(table[23].id, "session:s1");
    EXPECT_EQ(table[23].title, "Открыть сессию «vim»");
    EXPECT_EQ(table[23].detail, "/srv");
    EXPECT_EQ(table[24].title, "Цветовая схема: Night");
    EXPECT_EQ(table[24].detail, "тёмная");
    EXPECT_EQ(table[25].detail, "светлая");
    // The scheme detail judges the named colour, so the empty colour falls to the light label.
    EXPECT_EQ(table[26].detail, "светлая") << "an unreadable colour is not dark";
    // Row 1 runs the newTab action, and rows 22 to 24 reach the profile, session and scheme
    // callbacks with their ids.
    for (size_t i : {size_t(1), size_t(22), size_t(23), size_t(24)}) {
        table[i].run();
    }
    EXPECT_EQ(done, (std::vector<std::string>{"action" + std::to_string(int(TerminalAction::newTab)),
                                              "profile p1", "session s1", "scheme Night"}));
    // The commands hold the handler weakly: once it is gone they do nothing.
    handler.reset();
    // With the handler reset, running a command reaches no callback, so done stays at four.
    table[0].run();
    EXPECT_EQ(done.size(), 4u);
}

TEST(PaletteTable, TheHighlightStaysInTheListAndANewQueryPutsItOnTop) {
    std::vector<PaletteCommand> commands;
    for (int i = 0; i < 250; ++i) {
        // 251 commands, the last reusing the id c0, so the results are cut to kMaxResults.
        commands.push_back({"c" + std::to_string(i), "Команда " + std::to_string(i), "", {}});
    }
    commands.push_back({"c0", "Другая с тем же id", "", {}});
    TerminalPaletteState state(commands, {}, [] { return CommandPalette::Date{}; });
    EXPECT_EQ(state.results().size(), TerminalPaletteState::kMaxResults);
    state.up();
    EXPECT_EQ(state.selected(), 0);
    for (int i = 0; i < 300; ++i) {
        state.down();
    }
    // Moving up at row 0 stays at 0, and moving down stops at the last result, 199.
    EXPECT_EQ(state.selected(), 199) << "only the first 200 rows are reachable";
    state.setQuery("другая");
    // A new query puts the highlight back on row 0.
    EXPECT_EQ(state.selected(), 0);
    // The entry whose id repeats answers with the first command of that id.
    ASSERT_EQ(state.results().size(), 1u);
    EXPECT_EQ(state.results()[0]->title, "Команда 0");
    state.setQuery("zzz");
    EXPECT_TRUE(state.results().empty());
    // With no results, moving down keeps 0 and current() gives nullptr.
    state.down();
    EXPECT_EQ(state.selected(), 0);
    EXPECT_EQ(state.current(), nullptr);
}

TEST(PaletteTable, AChoiceCountsOnTopOfWhatIsStoredAndReplacesUnreadableData) {
    platform::fake::MemoryUserDefaults defaults;
    Settings settings(defaults);
    CommandPalette::Date day1 =
        CommandPalette::Date(std::chrono::seconds(CommandPalette::kReferenceDate + 1000));
    // Unreadable stored text loads as empty, and the first record writes over it.
    settings.setText(TerminalPaletteUsage::kKey, "{broken");
    EXPECT_TRUE(TerminalPaletteUsage::load(settings).empty());
    TerminalPaletteUsage::record(settings, "newWindow", day1);
    EXPECT_EQ(TerminalPaletteUsage::load(settings).at("newWindow"), (CommandPalette::Usage{1, day1}));
    TerminalPaletteUsage::record(settings, "newWindow", day1 + 24h);
    TerminalPaletteUsage::record(settings, "scheme:Night", day1 + 24h);
    auto usage = TerminalPaletteUsage::load(settings);
    // A second choice adds to the stored count and moves its date to the latest choice.
    EXPECT_EQ(usage.at("newWindow"), (CommandPalette::Usage{2, day1 + 24h}));
    EXPECT_EQ(usage.size(), 2u);
}

TEST(PaletteTable, TheStoredUseIsBoundedAndForgetsTheLeastLatelyChosen) {
    platform::fake::MemoryUserDefaults defaults;
    Settings settings(defaults);
    CommandPalette::Date day1 =
        CommandPalette::Date(std::chrono::seconds(CommandPalette::kReferenceDate + 1000));
    // A full store of ended sessions, the first chosen earliest; one command used endlessly.
    std::map<std::string, CommandPalette::Usage> full;
    // There are kMaxRecords-1 sessions, session:i chosen at day1 plus i minutes. newWindow has the
    // largest count but the oldest date, day1-24h.
    for (size_t i = 0; i + 1 < TerminalPaletteUsage::kMaxRecords; ++i) {
        full["session:" + std::to_string(i)] = {1, day1 + std::chrono::minutes(i)};
    }
    full["newWindow"] = {std::numeric_limits<int64_t>::max(), day1 - 24h};
    settings.setText(TerminalPaletteUsage::kKey, CommandPalette::encodeUsage(full));

    TerminalPaletteUsage::record(settings, "splitV", day1 + 48h);
    auto usage = TerminalPaletteUsage::load(settings);
    EXPECT_EQ(usage.size(), TerminalPaletteUsage::kMaxRecords);
    EXPECT_EQ(usage.at("splitV"), (CommandPalette::Usage{1, day1 + 48h}));
    // Eviction goes by latest date, not count: newWindow goes and splitV takes its place.
    EXPECT_FALSE(usage.count("newWindow")) << "the least lately chosen goes, however often";
    EXPECT_TRUE(usage.count("session:0"));

    // Chosen again, the oldest is the latest; the next new command takes the place of the one after.
    TerminalPaletteUsage::record(settings, "session:0", day1 + 49h);
    TerminalPaletteUsage::record(settings, "splitH", day1 + 50h);
    usage = TerminalPaletteUsage::load(settings);
    EXPECT_EQ(usage.size(), TerminalPaletteUsage::kMaxRecords);
    EXPECT_EQ(usage.at("session:0").count, 2);
    EXPECT_FALSE(usage.count("session:1"));
    EXPECT_TRUE(usage.count("splitH"));

    // A count at the top of its range stays there.
    settings.setText(
        TerminalPaletteUsage::kKey,
        CommandPalette::encodeUsage({{"newWindow", {std::numeric_limits<int64_t>::max(), day1}}}));
    // Adding one to the largest int64 count leaves it at that maximum rather than wrapping.
    TerminalPaletteUsage::record(settings, "newWindow", day1 + 1h);
    EXPECT_EQ(TerminalPaletteUsage::load(settings).at("newWindow").count,
              std::numeric_limits<int64_t>::max());
}

TEST(PasteHistory, NewestFirstWithoutRepeatsAndAtMostThirty) {
    TerminalPasteHistory h;
    // A repeated text moves to the front instead of being added twice.
    h.add("one");
    h.add("two");
    h.add("one");
    EXPECT_EQ(h.items(), (std::vector<std::string>{"one", "two"}));
    // The same text in another Unicode form is the same text.
    h.add("caf\u00e9");
    // The precomposed and decomposed forms of the same letter count as one text. The latest form
    // stands at the front, and the count stays 3.
    h.add("cafe\u0301");
    EXPECT_EQ(h.items().size(), 3u);
    EXPECT_EQ(h.items().front(), "cafe\u0301");
    TerminalPasteHistory full;
    // 31 texts go in and the oldest, text 0, is dropped, leaving 30 with text 30 first.
    for (int i = 0; i < 31; ++i) {
        full.add("text " + std::to_string(i));
    }
    EXPECT_EQ(full.items().size(), 30u);
    EXPECT_EQ(full.items().front(), "text 30");
    EXPECT_EQ(full.items().back(), "text 1");
}

TEST(PasteHistory, MenuTitlesShowLineBreaksAndKeepEightyCharacters) {
    struct Case {
        const char* pasted;
        const char* title;
    } cases[] = {
        {"ls\ncd /", "ls \u23CE cd /"},
        {"dir\r\nver\r\n", "dir \u23CE ver \u23CE "},
        {"a\tb", "a b"}, // a tab would open the menu's shortcut column
        {"x\x1b[31my\rz\x7f", "x [31my z "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalPasteHistory::menuTitle(c.pasted), c.title) << testing::PrintToString(c.pasted);
    }
    std::string longText;
    for (int i = 0; i < 100; ++i) {
        longText += "ё";
    }
    std::string title = TerminalPasteHistory::menuTitle(longText);
    // 100 two-byte letters are cut to 80 letters, which is 160 bytes.
    EXPECT_EQ(title.size(), 80u * 2) << "80 characters, not bytes";
    std::string flags = std::string(79, 'a') + "🇷🇺🇷🇺";
    // Each flag is two code points. The title keeps 79 letters plus one whole flag and never cuts
    // a flag in half.
    EXPECT_EQ(TerminalPasteHistory::menuTitle(flags), std::string(79, 'a') + "🇷🇺");
    EXPECT_EQ(TerminalPasteHistory::emptyTitle(), "Пока ничего не вставляли");
}

TEST(TerminalMenus, TheMenusHoldTheCommandsAndNoStandardCloseOrSave) {
    // The first argument lists the recently chosen schemes (empty here) and the second the
    // built-in ones.
    auto menus = terminalMenus({}, {"Welmo Dark", "Welmo Light"});
    std::vector<std::string> titles;
    std::vector<std::string> all;
    for (const auto& m : menus) {
        titles.push_back(m.title);
        for (const auto& i : m.items) {
            all.push_back(i.title);
        }
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Терминал", "Файл", "Правка", "Вид", "Окно"}));
    for (const char* forbidden : {"Закрыть", "Сохранить", "Сохранить как…", "Close", "Save", "Save As…"}) {
        EXPECT_EQ(std::count(all.begin(), all.end(), forbidden), 0) << forbidden;
    }
    // The File menu is menu 1. Its close items are the pane and window commands with their own
    // shortcuts, not the standard close.
    const auto& file = menus[1].items;
    EXPECT_EQ(file[0].title, "Новое окно");
    EXPECT_EQ(file[0].shortcut, "Ctrl+Shift+N");
    EXPECT_EQ(file[8].title, "Закрыть панель");
    EXPECT_EQ(file[8].shortcut, "Ctrl+Shift+W");
    EXPECT_EQ(file[9].title, "Закрыть окно");
    EXPECT_EQ(file[9].shortcut, "Ctrl+Alt+Shift+W");
    EXPECT_TRUE(menus[0].items[1].checkable);
    const auto& view = menus[3].items;
    EXPECT_EQ(view[0].shortcut, "Ctrl+Shift++");
    EXPECT_EQ(view[1].shortcut, "Ctrl+Shift+-");
    EXPECT_EQ(view[4].title, "Палитра команд…");
    EXPECT_EQ(view[4].shortcut, "Ctrl+Shift+P");
    // Before any scheme was chosen the submenu lists the built-in ones, after it the recent ones.
    auto schemeNames = [](const std::vector<TerminalMenu>& ms) {
        std::vector<std::string> out;
        for (const auto& i : ms[3].items.back().submenu) {
            out.push_back(i.title);
        }
        return out;
    };
    // The scheme submenu is the last View item. It lists the built-in names or, once schemes were
    // chosen, the recent ones, then a separator with an empty title and the two fixed entries.
    EXPECT_EQ(schemeNames(menus),
              (std::vector<std::string>{"Welmo Dark", "Welmo Light", "", "Все схемы…", "Как в профиле"}));
    EXPECT_EQ(schemeNames(terminalMenus({"Dracula"}, {"Welmo Dark"})),
              (std::vector<std::string>{"Dracula", "", "Все схемы…", "Как в профиле"}));
}

TEST(PaneAccessibility, TheScreenTextFollowsTheViewAndPutsTheCaretAtTheCursor) {
    // The screen is 20 columns by 4 rows, with 100 lines of scrollback.
    term::Terminal engine(20, 4, 100);
    auto empty = TerminalAccessibility::screenOf(engine);
    // Four empty rows joined by line breaks give three newlines. Trailing spaces are trimmed from
    // each row.
    EXPECT_EQ(empty.text, "\n\n\n");
    EXPECT_EQ(empty.cursor, 0);
    engine.feed("ab  \r\nпривет\r\n12345678");
    engine.feed("\x1b[2;6H"); // the cursor at column 5 of row 2 (from 0: row 1)
    auto screen = TerminalAccessibility::screenOf(engine);
    EXPECT_EQ(screen.text, "ab\nпривет\n12345678\n");
    // The caret offset is "ab\n" (3 units) plus column 5.
    EXPECT_EQ(screen.cursor, 3 + 5);
    engine.feed("\x1b[1;10H"); // past the end of a trimmed line: at its end
    // Column 9 of "ab" is past the trimmed end, so the caret is clamped to 2.
    EXPECT_EQ(TerminalAccessibility::screenOf(engine).cursor, 2);
    // Scrolled back so that the cursor is below the view: the caret at the end of the text.
    for (int i = 0; i < 10; ++i) {
        engine.feed("\r\nline");
    }
    engine.scrollTo(0);
    auto back = TerminalAccessibility::screenOf(engine);
    // With the view at the top of the scrollback, the cursor is below the view and the caret sits
    // at the end of the text.
    EXPECT_EQ(back.cursor, back.length());
    EXPECT_EQ(back.rangeForLine(99), (TerminalText::Range{TerminalText::NSNotFound, 0}));
    // A line past the end gives NSNotFound, and a range one past the end gives no string.
    EXPECT_FALSE(back.stringForRange({0, back.length() + 1}));
    EXPECT_EQ(TerminalAccessibility::label(""), "Терминал");
    EXPECT_EQ(TerminalAccessibility::label("vim"), "vim");
    EXPECT_EQ(TerminalAccessibility::roleDescription(), "терминал");
}

TEST(PaneAccessibility, ARangeFramesTheLinesItCovers) {
    auto screen = TerminalText::screen({"ab", "cd", "ef", "gh"}, 0, "");
    using R = TerminalAccessibility::Rect;
    // The view is 80 high with 4 rows, so each row is 20. Range 3 to 7 spans "cd\nef", rows 1 and
    // 2, giving y 20 and height 40. The empty range at 6 is the start of "ef", giving row 2.
    EXPECT_EQ(TerminalAccessibility::frameForRange(screen, {0, 1}, 400, 80, 4), (R{0, 0, 400, 20}));
    EXPECT_EQ(TerminalAccessibility::frameForRange(screen, {3, 4}, 400, 80, 4), (R{0, 20, 400, 40}));
    EXPECT_EQ(TerminalAccessibility::frameForRange(screen, {6, 0}, 400, 80, 4), (R{0, 40, 400, 20}));
    // menuY comes out at one row's height, 20.
    EXPECT_DOUBLE_EQ(TerminalAccessibility::menuY(screen, 80, 4), 20);
}

TEST(PaneAccessibility, TheTextChangeNamesWhatFollowsTheCommonStart) {
    using TerminalAccessibility::TextChange;
    struct Case {
        const char* before;
        const char* after;
        TextChange change;
    } cases[] = {
        {"", "$ ls", {0, "", "$ ls"}},
        {"$ ls", "$ ls\na b\n$", {4, "", "\na b\n$"}},
        {"$ make\n", "$ make\nошибка", {7, "", "ошибка"}},
        // The texts part inside "ж" and "з" (both start with the byte D0): the whole letter changes,
        // and the position counts UTF-16 units, not bytes.
        {"ёж", "ёз", {1, "ж", "з"}},
        {"line\nold", "line\nnew", {5, "old", "new"}},
        {"same", "same", {4, "", ""}},
    };
    for (const auto& c : cases) {
        // Each change is the common start's length in UTF-16 units, then the removed text, then
        // the inserted text. Identical texts give their full length and two empty strings.
        EXPECT_EQ(TerminalAccessibility::changeBetween(c.before, c.after), c.change)
            << c.before << " → " << c.after;
    }
}
