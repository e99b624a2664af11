/*
 * Routes the terminal's application-level commands and builds its menus. Installing sends each
 * pane's pastes to the shared paste history and hands the pane's palette, schemes, paste-history
 * and new-window commands to the shared instance. perform sends pane and window actions to a
 * window's focused pane, or to the window itself, and every other action to a plugged-in hook or
 * to this class. Menus come from terminalMenus, and each item holds a QPointer to its window, so
 * an item that outlives its window falls back to the current window.
 */
#include "Tovik_Welmo/terminal/ui/TerminalMenuActions.hpp"

#include "Tovik_Welmo/schemes/model/TerminalProfiles.hpp"
#include "Tovik_Welmo/schemes/model/TerminalScheme.hpp"
#include "Tovik_Welmo/schemes/ui/TerminalSchemes.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "Tovik_Welmo/terminal/model/TerminalPasteHistory.hpp"
#include "Tovik_Welmo/terminal/model/Terminals.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalApp.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalCommandPalette.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace welmo {

namespace {

// Settings key of the secure keyboard entry setting; a missing value reads as off.
constexpr const char* kSecureInputKey = "terminalSecureInput";

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

TerminalMenuActions::TerminalMenuActions() {
    install();
}

void TerminalMenuActions::install() {
    HostTerminalView::setPasteRecorder(
        [](const std::string& text) { TerminalPasteHistory::shared().add(text); });
    // Returns true for the four commands handled here and false for any other, which the pane
    // handles itself. window is null when the pane's window side is not a controller, and perform
    // then falls back to the current window.
    HostTerminalView::setApplicationCommands([](TerminalAction command, HostTerminalView& pane) {
        auto* window = dynamic_cast<TerminalWindowController*>(pane.windowSide());
        switch (command) {
        case TerminalAction::pasteHistory:
            shared().pasteHistory(&pane);
            return true;
        case TerminalAction::commandPalette:
        case TerminalAction::allSchemes:
            shared().perform(command, window);
            return true;
        case TerminalAction::newWindow:
            shared().newWindow();
            return true;
        default:
            return false;
        }
    });
}

TerminalMenuActions& TerminalMenuActions::shared() {
    // Made on first use and never deleted; its constructor runs install, so the first call to
    // shared() also installs the pane hooks.
    static auto* actions = new TerminalMenuActions;
    return *actions;
}

void TerminalMenuActions::setStores(TerminalProfiles* profiles, Settings* settings) {
    profiles_ = profiles;
    settings_ = settings;
}

TerminalWindowController* TerminalMenuActions::currentController() {
    // A dialog or any other active window that is not a controller fails the cast, and the first
    // visible controller in TerminalApp's order is taken instead.
    if (auto* active = qobject_cast<TerminalWindowController*>(QApplication::activeWindow())) {
        return active;
    }
    auto terminals = TerminalApp::shared();
    if (!terminals) {
        return nullptr;
    }
    for (TerminalWindowSide* side : terminals->controllers()) {
        auto* window = dynamic_cast<TerminalWindowController*>(side);
        if (window != nullptr && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

void TerminalMenuActions::perform(TerminalAction action, TerminalWindowController* window) {
    using A = TerminalAction;
    if (window == nullptr) {
        window = currentController();
    }
    if (paneOrWindowAction(action)) {
        // New tab with no window at all opens a new window rather than doing nothing.
        if (action == A::newTab && window == nullptr) {
            newWindow();
            return;
        }
        if (window == nullptr) {
            return;
        }
        // The focused pane takes the action first, the way a typed shortcut does; the window
        // handles it only when no pane has the focus.
        if (HostTerminalView* pane = window->focusedView()) {
            pane->runCommand(action);
        } else {
            window->handleCommand(action);
        }
        return;
    }
    // A hook that nobody plugged in leaves its action doing nothing.
    auto call = [](const std::function<void()>& hook) {
        if (hook) {
            hook();
        }
    };
    switch (action) {
    case A::newWindow:
        newWindow();
        break;
    case A::pasteHistory:
        // A window without a focused pane passes null, and pasteHistory then tries the current
        // window's focused pane.
        pasteHistory(window != nullptr ? window->focusedView() : nullptr);
        break;
    case A::commandPalette:
        TerminalCommandPalette::shared().show(window);
        break;
    case A::allSchemes:
        call(hooks_.showSchemes);
        break;
    case A::schemeReset:
        call(hooks_.clearWindowScheme);
        break;
    case A::hotkeyWindow:
        call(hooks_.toggleHotkeyWindow);
        break;
    case A::settings:
        call(hooks_.showSettings);
        break;
    case A::myMacs:
        call(hooks_.showMyMacs);
        break;
    case A::secureInput:
        toggleSecureInput();
        break;
    default:
        break;
    }
}

std::shared_ptr<TerminalActionHandler>
TerminalMenuActions::handler(QPointer<TerminalWindowController> window) {
    auto h = std::make_shared<TerminalActionHandler>();
    // The QPointer turns into null once the window is gone, so perform then acts on the current
    // window.
    h->perform = [window](TerminalAction action) { shared().perform(action, window.data()); };
    h->openProfile = [](const std::string& id) { shared().openProfile(id); };
    h->openSession = [](const std::string& id) { shared().openSession(id); };
    h->chooseScheme = [](const std::string& name) {
        // The hook is looked up when the scheme is chosen, so a hook plugged in after the handler
        // was made still applies.
        if (shared().hooks_.chooseScheme) {
            shared().hooks_.chooseScheme(name);
        }
    };
    return h;
}

void TerminalMenuActions::newWindow() {
    if (auto terminals = TerminalApp::shared()) {
        terminals->openNewTerminal();
    }
}

void TerminalMenuActions::openProfile(const std::string& profileID) {
    auto terminals = TerminalApp::shared();
    if (!terminals) {
        return;
    }
    // Looked up again, so that later edits apply; a deleted profile gives the default one.
    TerminalProfile profile = terminals->profile(profileID);
    // Stops when no window opens or it has no pane; the session goes into the first pane, and the
    // window is shown only after that.
    TerminalWindowSide* window = terminals->openWindow(false);
    if (window == nullptr || window->panes().empty()) {
        return;
    }
    terminals->createSession(*window->panes().front(), profile, std::nullopt);
    terminals->showWindow(*window);
}

void TerminalMenuActions::openSession(const std::string& sessionID) {
    auto terminals = TerminalApp::shared();
    if (!terminals) {
        return;
    }
    TerminalWindowSide* window = terminals->openWindow(false);
    if (window == nullptr || window->panes().empty()) {
        return;
    }
    // Attaches the existing session by its ID to the new window's first pane, in the same order as
    // openProfile.
    terminals->attachSession(*window->panes().front(), sessionID, std::nullopt);
    terminals->showWindow(*window);
}

bool TerminalMenuActions::secureInput() const {
    // Without a settings store the setting reads as off.
    return settings_ != nullptr && settings_->boolean(kSecureInputKey, false);
}

void TerminalMenuActions::toggleSecureInput() {
    // The new state is the stored setting flipped, not the checked state of a menu item, so the
    // menu bar, the palette and other windows all toggle the same value.
    bool on = !secureInput();
    if (settings_ != nullptr) {
        settings_->setBoolean(kSecureInputKey, on);
    }
    if (hooks_.applySecureInput) {
        hooks_.applySecureInput(on);
    }
}

QMenu* TerminalMenuActions::pasteHistoryMenu(HostTerminalView& pane) {
    // Parented to the pane, so the menu is deleted with the pane at the latest.
    auto* menu = new QMenu(&pane);
    menu->setObjectName("pasteHistoryMenu");
    const auto& items = TerminalPasteHistory::shared().items();
    // An empty history gives a single disabled item with the empty title.
    if (items.empty()) {
        QAction* none = menu->addAction(qs(TerminalPasteHistory::emptyTitle()));
        none->setEnabled(false);
        return menu;
    }
    // A pane closed while the menu is open turns target into null, and pasteItem then does
    // nothing.
    QPointer<HostTerminalView> target(&pane);
    for (const auto& text : items) {
        // "&" would mark a mnemonic: "make && make install" must not show as "make & make install".
        QString title = qs(TerminalPasteHistory::menuTitle(text));
        title.replace(QLatin1Char('&'), QLatin1String("&&"));
        QAction* a = menu->addAction(title);
        // The pane the menu was built for, whichever pane has the focus when the item is chosen.
        QObject::connect(a, &QAction::triggered, menu, [target, text] { pasteItem(target.data(), text); });
    }
    return menu;
}

void TerminalMenuActions::pasteHistory(HostTerminalView* pane) {
    if (pane == nullptr) {
        if (auto* window = currentController()) {
            pane = window->focusedView();
        }
    }
    if (pane == nullptr) {
        return;
    }
    QMenu* menu = pasteHistoryMenu(*pane);
    // The menu deletes itself once closed, and it pops up 20 pixels in from the pane's top left
    // corner, mapped to screen coordinates.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(pane->mapToGlobal(QPoint(20, 20)));
}

void TerminalMenuActions::pasteItem(HostTerminalView* pane, const std::string& text) {
    if (pane != nullptr) {
        // Not through the paste action, so the entry is not recorded again; bracketed, so that a
        // shell takes a pasted line as text rather than running it.
        pane->pasteText(text);
    }
}

namespace {

std::vector<TerminalMenu> currentMenus() {
    std::vector<std::string> recent, builtIn;
    // The profile store's recent list stays empty without a store, and only the names of the
    // built-in schemes are passed on.
    if (auto* p = TerminalMenuActions::shared().profiles()) {
        recent = p->recent();
    }
    for (const auto& s : TerminalScheme::builtIn()) {
        builtIn.push_back(s.name);
    }
    return terminalMenus(recent, builtIn);
}

void fillMenu(QMenu* menu, const std::vector<TerminalMenuItem>& items,
              QPointer<TerminalWindowController> target);

// The scheme submenu follows the recent schemes: it is made again each time it opens.
void fillSchemes(QMenu* sub, QPointer<TerminalWindowController> target) {
    // Cleared first, so that opening the submenu again does not stack the items a second time; the
    // submenu items of every menu are filled into this one.
    sub->clear();
    for (const auto& m : currentMenus()) {
        for (const auto& i : m.items) {
            if (!i.submenu.empty()) {
                fillMenu(sub, i.submenu, target);
            }
        }
    }
}

void fillMenu(QMenu* menu, const std::vector<TerminalMenuItem>& items,
              QPointer<TerminalWindowController> target) {
    auto& actions = TerminalMenuActions::shared();
    for (const auto& item : items) {
        if (item.divider()) {
            menu->addSeparator();
            continue;
        }
        // A submenu is filled at once and then again each time it is about to show.
        if (!item.submenu.empty()) {
            QMenu* sub = menu->addMenu(qs(item.title));
            sub->setObjectName("schemeMenu");
            fillSchemes(sub, target);
            QObject::connect(sub, &QMenu::aboutToShow, sub, [sub, target] { fillSchemes(sub, target); });
            continue;
        }
        QAction* a = menu->addAction(item.scheme ? literalMenuText(item.title) : qs(item.title));
        if (!item.shortcut.empty()) {
            a->setShortcut(QKeySequence(qs(item.shortcut)));
        }
        if (item.scheme) {
            // The name is copied into the lambda, so it does not depend on the menu model living
            // on.
            std::string name = *item.scheme;
            QObject::connect(a, &QAction::triggered, a, [name] {
                if (const auto& choose = TerminalMenuActions::shared().hooks().chooseScheme) {
                    choose(name);
                }
            });
            continue;
        }
        TerminalAction action = *item.action;
        // Any checkable item shows the secure input setting, and it is read again each time its
        // menu opens, since the palette or another window's menu bar may have toggled it
        // meanwhile.
        if (item.checkable) {
            a->setCheckable(true);
            a->setChecked(actions.secureInput());
            QObject::connect(menu, &QMenu::aboutToShow, a,
                             [a] { a->setChecked(TerminalMenuActions::shared().secureInput()); });
        }
        // The action is the connection's context, so deleting the action also drops the lambda.
        QObject::connect(a, &QAction::triggered, a,
                         [target, action] { TerminalMenuActions::shared().perform(action, target.data()); });
    }
}

} // namespace

QMenuBar* TerminalMenuActions::makeMenuBar(TerminalWindowController& window) {
    // The bar is parented to its window; its items act on that window through target.
    auto* bar = new QMenuBar(&window);
    bar->setObjectName("terminalMenuBar");
    QPointer<TerminalWindowController> target(&window);
    // Top-level menus are built once here; only the scheme submenus are rebuilt when they open.
    for (const auto& m : currentMenus()) {
        fillMenu(bar->addMenu(qs(m.title)), m.items, target);
    }
    return bar;
}

} // namespace welmo
