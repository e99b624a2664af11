// The pane, palette and menus offscreen: the proprietary sequence's effects, a reply trigger that
// types into its own session while the window broadcasts, notices to the desktop or the bell,
// links opened or asked about, the paste history, the command palette, the window's menus, and
// what a screen reader reads of a pane.
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "Tovik_Welmo/terminal/model/TerminalPaletteUsage.hpp"
#include "Tovik_Welmo/terminal/model/TerminalPasteHistory.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalCommandPalette.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalMenuActions.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"
#include "core/common/Base64.hpp"
#include "platform/fake/FakeNotifications.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/terminal/TerminalFakes.hpp"
#include "tests/terminal/TerminalQtApp.hpp"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_terminal;

namespace {

// Builds one window whose first pane is bound to "s1". The desktop hooks only record their calls;
// answerOpen is the reply to every question about a link, and active stands for whether the
// application is active.
struct Pane : ::testing::Test {
    QApplication& app = qtApp();
    ClientFixture f;
    // The destructor deletes through data(). If Qt has already destroyed the window, the pointer
    // is null and the delete does nothing.
    QPointer<TerminalWindowController> window;
    platform::fake::MemoryUserDefaults defaults;
    // Declared after defaults, so the store it reads is built first.
    Settings settings{defaults};
    int beeps = 0;
    std::vector<std::string> opened;
    std::vector<std::string> asked;
    std::vector<bool> attention;
    bool answerOpen = false;
    bool active = true;

    Pane() {
        // The shared menu actions keep a pointer to this fixture's settings, so the destructor
        // clears it before settings is destroyed.
        TerminalMenuActions::shared().setStores(nullptr, &settings);
        TerminalMenuActions::install();
        f.terminals->connect();
        window = new TerminalWindowController(f.terminals, false);
        window->setBeep([this] { ++beeps; });
        window->show();
        QApplication::setActiveWindow(window);
        bind(view(0), "s1");
    }
    ~Pane() override {
        delete window.data();
        TerminalMenuActions::shared().setStores(nullptr, nullptr);
    }
    HostTerminalView* view(size_t i) { return window->views().at(i); }
    // Creates a session for the pane with the default profile, then feeds the link a "created"
    // reply carrying id. The tests below expect that pane's input and output to go by that id.
    void bind(HostTerminalView* v, const std::string& id) {
        f.terminals->createSession(*v, profileOf("P-DEFAULT"), std::nullopt);
        f.link().receive(message("created", id));
        v->setBeep([this] { ++beeps; });
        auto& d = v->desktop();
        // The "file " or "url " prefix lets a test tell which kind of target was opened.
        d.open = [this](const std::string& target, bool file) {
            opened.push_back((file ? "file " : "url ") + target);
        };
        d.askToOpen = [this](const std::string& target) {
            asked.push_back(target);
            return answerOpen;
        };
        d.attention = [this](bool critical) { attention.push_back(critical); };
        d.applicationActive = [this] { return active; };
    }
    std::vector<std::pair<std::string, std::string>> inputs() { return f.link().inputs(); }
};

// Wraps the payload in OSC 1337, ended by BEL.
std::string osc1337(const std::string& payload) {
    return "\x1b]1337;" + payload + "\a";
}

} // namespace

TEST_F(Pane, TheProprietarySequenceChangesThePane) {
    HostTerminalView* v = view(0);
    // The badge format is base64 of "at \(cwd)", so with the directory just set it reads "at
    // /tmp". A payload that is not base64 hides the badge.
    f.link().output("s1", osc1337("CurrentDir=/tmp") +
                              osc1337("SetBadgeFormat=" + base64Encoded(bytesOf(std::string("at \\(cwd)")))));
    EXPECT_EQ(v->cwd, "/tmp");
    EXPECT_EQ(v->badgeLabel()->text().toStdString(), "at /tmp");
    EXPECT_FALSE(v->badgeLabel()->isHidden());
    f.link().output("s1", osc1337("SetBadgeFormat=not base64"));
    EXPECT_TRUE(v->badgeLabel()->isHidden());

    f.link().output("s1", osc1337("CursorShape=1"));
    EXPECT_EQ(v->engine().cursorStyle(), term::CursorStyle::BlinkingBar);
    // Shape 3, a negative number, a word, and a key written in lower case each leave the blinking
    // bar in place.
    for (const char* ignored : {"CursorShape=3", "CursorShape=-1", "CursorShape=bar", "cursorshape=0"}) {
        f.link().output("s1", osc1337(ignored));
        EXPECT_EQ(v->engine().cursorStyle(), term::CursorStyle::BlinkingBar) << ignored;
    }

    // The scrollback goes, the marks stay.
    f.link().output("s1", "\x1b]133;A\a$ ls\r\nsome output\r\n");
    // The OSC 133;A in the output before records one prompt mark ahead of the text this sequence
    // clears.
    f.link().output("s1", osc1337("ClearScrollback"));
    EXPECT_EQ(v->screenText().find("some output"), std::string::npos);
    EXPECT_EQ(v->marks().marks().size(), 1u);
    f.link().output("s1", osc1337("SetMark"));
    EXPECT_EQ(v->marks().marks().size(), 2u);

    f.link().output("s1", osc1337("RequestAttention=once") + osc1337("RequestAttention=yes") +
                              osc1337("RequestAttention"));
    // "once" asks without urgency, while "yes" and a bare request both ask critically.
    EXPECT_EQ(attention, (std::vector<bool>{false, true, true}));
    // From the background a program cannot take the keyboard: it asks for attention instead.
    active = false;
    f.link().output("s1", osc1337("StealFocus"));
    EXPECT_EQ(attention.size(), 4u);
    active = true;
    f.link().output("s1", osc1337("StealFocus"));
    EXPECT_EQ(attention.size(), 4u);
}

TEST_F(Pane, AReplyTriggerTypesIntoItsOwnSessionEvenWhileTheWindowBroadcasts) {
    window->splitFocused(true);
    bind(view(1), "s2");
    window->toggleBroadcast();
    // The trigger's pattern escapes the question mark. Its reply "y" goes out with a carriage
    // return, and only to s1, the pane that saw the line, even though broadcast is on across two
    // panes.
    view(0)->setTriggers({{"t", "Continue\\?", TriggerAction::send, "y", true}});
    size_t before = inputs().size();
    f.link().output("s1", "Continue? [y/n]\r\n");
    auto sent = inputs();
    // Exactly one new input is expected; a broadcast copy to s2 would make two.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back(), (std::pair<std::string, std::string>{"s1", "y\r"}));
}

TEST_F(Pane, NoticesGoToTheDesktopAndToTheBellWithoutAService) {
    auto service = std::make_shared<platform::fake::FakeNotifications>();
    platform::ScopedOverride over(platform::notificationsSlot(),
                                  std::shared_ptr<platform::Notifications>(service));
    HostTerminalView* v = view(0);
    // A notify trigger with empty text posts the matched line, while one with text posts that text
    // instead. Both appear under the title "Терминал".
    v->setTriggers({{"n", "failed", TriggerAction::notify, "", true},
                    {"m", "done", TriggerAction::notify, "Готово", true}});
    // The colour codes around "build failed" do not reach the posted body.
    f.link().output("s1", "\x1b[31mbuild failed\x1b[0m\r\nall done\r\n");
    EXPECT_EQ(service->posted, (std::vector<std::pair<std::string, std::string>>{{"Терминал", "build failed"},
                                                                                 {"Терминал", "Готово"}}));
    // With the service unavailable, a notice rings the bell once instead.
    service->available = false;
    v->postNotification("vim", "text");
    EXPECT_EQ(beeps, 1);
}

TEST_F(Pane, LinksOpenAtOnceOrAfterAskingAndAClickWithCtrlFollowsAHyperlink) {
    HostTerminalView* v = view(0);
    // The https link opens at once. The ssh link is asked about first, so it is refused while
    // answerOpen is false and opened after that. The missing file is neither opened nor asked
    // about, and it beeps.
    v->openLink("https://example.org");
    v->openLink("ssh://host");
    answerOpen = true;
    v->openLink("ssh://host");
    v->openLink("no/such/file");
    EXPECT_EQ(opened, (std::vector<std::string>{"url https://example.org", "url ssh://host"}));
    EXPECT_EQ(asked, (std::vector<std::string>{"ssh://host", "ssh://host"}));
    EXPECT_EQ(beeps, 1);

    f.link().output("s1", "\x1b]8;;https://example.org/doc\x1b\\docs\x1b]8;;\x1b\\ here\r\n");
    // One and a half cells across and half a row down falls in column 1 of row 0, inside the
    // linked word "docs".
    QPointF at(HostTerminalView::kPadding + v->cellSize().width() * 1.5,
               HostTerminalView::kPadding + v->cellSize().height() * 0.5);
    EXPECT_EQ(v->linkAt(at), "https://example.org/doc");
    // A Ctrl+left press on the hyperlink opens its target through the desktop hook.
    QMouseEvent press(QEvent::MouseButtonPress, at, v->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::ControlModifier);
    QApplication::sendEvent(v, &press);
    EXPECT_EQ(opened.back(), "url https://example.org/doc");
}

TEST_F(Pane, AClipboardWriteOfInvalidTextChangesNothing) {
    QApplication::clipboard()->setText("kept");
    // The bytes 0xFF 0xFE are not valid UTF-8, so this clipboard write is dropped. The Cyrillic
    // text that follows is valid and replaces "kept".
    f.link().output("s1", "\x1b]52;c;" + base64Encoded(bytesOf(std::string("\xff\xfe"))) + "\a");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "kept");
    f.link().output("s1", "\x1b]52;c;" + base64Encoded(bytesOf(std::string("новое"))) + "\a");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "новое");
}

TEST_F(Pane, APasteHistoryItemGoesToThePaneTheMenuWasMadeFor) {
    QApplication::clipboard()->setText("make\ntest");
    view(0)->paste();
    ASSERT_FALSE(TerminalPasteHistory::shared().items().empty());
    EXPECT_EQ(TerminalPasteHistory::shared().items().front(), "make\ntest");
    std::unique_ptr<QMenu> menu(TerminalMenuActions::shared().pasteHistoryMenu(*view(0)));
    ASSERT_FALSE(menu->actions().isEmpty());
    // The menu title shows each newline as " ⏎ ".
    EXPECT_EQ(menu->actions().front()->text().toStdString(), "make \u23CE test");
    // The focus moves to another pane before the item is chosen.
    window->splitFocused(true);
    bind(view(1), "s2");
    size_t count = TerminalPasteHistory::shared().items().size();
    // The item still sends to s1 although s2's pane now has focus, and the newline goes out as a
    // carriage return.
    menu->actions().front()->trigger();
    EXPECT_EQ(inputs().back().first, "s1");
    EXPECT_EQ(inputs().back().second, "make\rtest");
    EXPECT_EQ(TerminalPasteHistory::shared().items().size(), count) << "choosing it records nothing";
}

TEST_F(Pane, APasteHistoryTitleShowsAmpersandsAsTheyWerePasted) {
    QApplication::clipboard()->setText("make && make install & echo done");
    view(0)->paste();
    std::unique_ptr<QMenu> menu(TerminalMenuActions::shared().pasteHistoryMenu(*view(0)));
    ASSERT_FALSE(menu->actions().isEmpty());
    // What the menu shows: the text with its mnemonic markers read.
    EXPECT_EQ(menu->actions().front()->iconText().toStdString(), "make && make install & echo done");
    // The iconText check above reads "&&" in a title as one "&", so it matches the pasted text
    // only if no ampersand became a mnemonic. Choosing the item sends the text exactly as pasted.
    menu->actions().front()->trigger();
    EXPECT_EQ(inputs().back().second, "make && make install & echo done");
}

TEST_F(Pane, TheWindowsMenusHoldTheCommandsAndReachTheFocusedPane) {
    auto* bar = window->findChild<QMenuBar*>("terminalMenuBar");
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> titles;
    // A later action with the same title in another menu overwrites the earlier entry here.
    std::map<std::string, QAction*> byTitle;
    for (QAction* top : bar->actions()) {
        titles.push_back(top->text().toStdString());
        for (QAction* a : top->menu()->actions()) {
            byTitle[a->text().toStdString()] = a;
        }
    }
    // The top-level menus, in their order on the bar.
    EXPECT_EQ(titles, (std::vector<std::string>{"Терминал", "Файл", "Правка", "Вид", "Окно"}));
    // None of these titles is offered in any menu; closing a pane goes by "Закрыть панель".
    for (const char* forbidden : {"Закрыть", "Сохранить", "Сохранить как…"}) {
        EXPECT_EQ(byTitle.count(forbidden), 0u) << forbidden;
    }
    ASSERT_EQ(byTitle.count("Разделить по вертикали"), 1u);
    EXPECT_EQ(byTitle["Закрыть панель"]->shortcut().toString().toStdString(), "Ctrl+Shift+W");
    EXPECT_FALSE(byTitle["Крупнее"]->shortcut().isEmpty());
    EXPECT_FALSE(byTitle["Мельче"]->shortcut().isEmpty());
    // Splitting through the menu reaches the window and adds a second pane.
    byTitle["Разделить по вертикали"]->trigger();
    EXPECT_EQ(window->views().size(), 2u);
    // The secure-input toggle stores the setting and shows it.
    byTitle["Безопасный ввод с клавиатуры"]->trigger();
    // Each trigger flips terminalSecureInput, which is read here with false as its default.
    EXPECT_TRUE(settings.boolean("terminalSecureInput", false));
    byTitle["Безопасный ввод с клавиатуры"]->trigger();
    EXPECT_FALSE(settings.boolean("terminalSecureInput", false));
}

TEST_F(Pane, ThePaletteFiltersRunsTheChosenCommandAndCountsIt) {
    auto& palette = TerminalCommandPalette::shared();
    std::vector<std::string> ran;
    // Each command pushes its id into ran when it runs, so the test sees which one ran and when.
    auto command = [&](std::string id, std::string title) {
        return PaletteCommand{id, title, "", [&ran, id] { ran.push_back(id); }};
    };
    palette.showWith({command("newWindow", "Новое окно"), command("closeWindow", "Закрыть окно"),
                      command("clear", "Очистить буфер")},
                     window);
    EXPECT_TRUE(palette.isVisible());
    EXPECT_EQ(palette.list()->count(), 3);
    palette.field()->setText("ок");
    // setText alone does not emit textEdited, so the signal is emitted by hand to make the palette
    // filter.
    emit palette.field()->textEdited("ок");
    // "ок" scores 14 in "Закрыть окно" and 1 in "Новое окно".
    ASSERT_EQ(palette.list()->count(), 2);
    // The higher score puts closeWindow first, so one Down selects index 1, "Новое окно".
    EXPECT_EQ(palette.state()->results()[0]->id, "closeWindow");
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(palette.field(), &down);
    EXPECT_EQ(palette.state()->selected(), 1);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(palette.field(), &enter);
    EXPECT_FALSE(palette.isVisible()) << "the panel closes before the command runs";
    EXPECT_TRUE(ran.empty());
    // The command runs later from the event loop, so the test waits for it. Running it stores a
    // use count of 1 under its id.
    ASSERT_TRUE(waitFor([&] { return !ran.empty(); }));
    EXPECT_EQ(ran, std::vector<std::string>{"newWindow"});
    EXPECT_EQ(TerminalPaletteUsage::load(settings).at("newWindow").count, 1);

    // Opening again starts afresh, and usage now lifts the command used.
    palette.showWith({command("closeWindow", "Закрыть окно"), command("newWindow", "Новое окно")}, window);
    EXPECT_TRUE(palette.field()->text().isEmpty());
    // newWindow comes first although it is listed second, lifted by its stored use.
    EXPECT_EQ(palette.state()->results()[0]->id, "newWindow");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(palette.field(), &escape);
    EXPECT_FALSE(palette.isVisible());
}

TEST_F(Pane, AScreenReaderReadsThePanesTextCaretAndName) {
    HostTerminalView* v = view(0);
    QAccessibleInterface* ax = QAccessible::queryAccessibleInterface(v);
    ASSERT_NE(ax, nullptr);
    // The pane reports itself as editable text named "Терминал" until a program sets a title with
    // OSC 0.
    EXPECT_EQ(ax->role(), QAccessible::EditableText);
    EXPECT_EQ(ax->text(QAccessible::Name).toStdString(), "Терминал");
    // The output sets the title, clears the screen, homes the cursor and writes two lines, leaving
    // the caret after "вторая стр".
    f.link().output("s1", "\x1b]0;vim notes\a\x1b[2J\x1b[Hпервая\r\nвторая стр");
    EXPECT_EQ(ax->text(QAccessible::Name).toStdString(), "vim notes");
    ASSERT_NE(ax->textInterface(), nullptr);
    EXPECT_EQ(ax->text(QAccessible::Value).toStdString().rfind("первая\nвторая стр\n", 0), 0u);
    // Offsets count characters: "первая\n" is 7 and "вторая стр" is 10, so the caret sits at 17,
    // and 7 to 13 spans "вторая".
    EXPECT_EQ(ax->textInterface()->cursorPosition(), 7 + 10);
    EXPECT_EQ(ax->textInterface()->text(7, 13).toStdString(), "вторая");
    // The pane may have no action interface; if it has one, it must offer the show-menu action.
    EXPECT_TRUE(ax->actionInterface() == nullptr ||
                ax->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));

    // A burst of output makes one pair of notices.
    ASSERT_TRUE(waitFor([&] { return v->accessibilityNotices() > 0; }));
    int before = v->accessibilityNotices();
    // A hundred single-character outputs in a row must raise the notice count by exactly one.
    for (int i = 0; i < 100; ++i) {
        f.link().output("s1", "x");
    }
    ASSERT_TRUE(waitFor([&] { return v->accessibilityNotices() > before; }));
    // One more turn of the loop lets any later notice arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(v->accessibilityNotices(), before + 1);
}
