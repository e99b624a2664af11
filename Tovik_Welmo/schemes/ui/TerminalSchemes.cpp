/*
 * Builds and runs the terminal's colour-scheme browser window and turns scheme menu items into Qt
 * menus. TerminalSchemeWindow keeps one top-level window, built on the first show and reused after
 * that. Each show reverts the old model's preview, makes a new SchemeBrowserModel and puts a fresh
 * SchemeBrowser in the window. Every close of the window goes through CloseWatch to
 * windowWillClose, which reverts the preview, drops the model and keeps the frame. Menu actions
 * hold QPointers and look up their controller when run, so a pane deleted while its menu is open
 * is skipped.
 */
#include "Tovik_Welmo/schemes/ui/TerminalSchemes.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/ui/BringForward.hpp"
#include "Tovik_Welmo/common/ui/KeptSize.hpp"
#include "Tovik_Welmo/common/ui/ScreenFit.hpp"
#include "Tovik_Welmo/schemes/ui/ProfileStoreSignal.hpp"
#include "Tovik_Welmo/schemes/ui/SchemeBrowser.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "Tovik_Welmo/terminal/model/Terminals.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

namespace welmo {

namespace {

// Settings key under which the browser window's frame is kept on close and restored when the
// window is first built.
constexpr const char* kFrameKey = "NSWindow Frame TovikWelmoTerminalSchemes";

// Back the two shared() accessors; only setShared writes them, apart from the window destructor
// clearing its own.
TerminalSchemeWindow* gSchemeWindow = nullptr;
SchemeMenuActions* gMenuActions = nullptr;

// Tells the controller before the browser window closes, whatever closed it.
class CloseWatch final : public QObject {
  public:
    CloseWatch(QObject* parent, std::function<void()> closing)
        : QObject(parent), closing_(std::move(closing)) {}

  protected:
    // Returns false so the close event still reaches the window and closes it; the callback only
    // runs first.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            closing_();
        }
        return false;
    }

  private:
    std::function<void()> closing_;
};

} // namespace

// Qt returns an empty name when the dialog is cancelled, which becomes nullopt; the dialog is
// parented to the active window so it opens over it.
std::optional<std::string> DesktopSchemeFileChooser::openSchemeFile(const std::string& message) {
    QString file =
        QFileDialog::getOpenFileName(QApplication::activeWindow(), QString::fromStdString(message));
    if (file.isEmpty()) {
        return std::nullopt;
    }
    return file.toStdString();
}

// The suggested name is passed as the dialog's starting path, with no caption; cancelling gives
// nullopt.
std::optional<std::string> DesktopSchemeFileChooser::saveSchemeFile(const std::string& suggestedName) {
    QString file = QFileDialog::getSaveFileName(QApplication::activeWindow(), QString(),
                                                QString::fromStdString(suggestedName));
    if (file.isEmpty()) {
        return std::nullopt;
    }
    return file.toStdString();
}

// Walks the controllers once: a visible controller owning the active window wins at once, else the
// first visible one seen is kept. Sides that aren't TerminalWindowControllers, or are hidden, are
// skipped; with none visible the result is null.
TerminalWindowSide* currentTerminalWindow(const Terminals& terminals) {
    QWidget* active = QApplication::activeWindow();
    TerminalWindowSide* visible = nullptr;
    for (TerminalWindowSide* side : terminals.controllers()) {
        auto* controller = dynamic_cast<TerminalWindowController*>(side);
        if (controller == nullptr || !controller->isVisible()) {
            continue;
        }
        if (active != nullptr && controller->window() == active) {
            return side;
        }
        if (visible == nullptr) {
            visible = side;
        }
    }
    return visible;
}

TerminalSchemeWindow::TerminalSchemeWindow(Services services) : services_(std::move(services)) {}

// Clears the global only when it points here, so destroying another instance leaves the shared one
// alone. Reverting undoes any preview still applied when the controller goes.
TerminalSchemeWindow::~TerminalSchemeWindow() {
    if (gSchemeWindow == this) {
        gSchemeWindow = nullptr;
    }
    if (model_) {
        model_->revert();
    }
    delete window_;
}

TerminalSchemeWindow* TerminalSchemeWindow::shared() {
    return gSchemeWindow;
}

void TerminalSchemeWindow::setShared(TerminalSchemeWindow* window) {
    gSchemeWindow = window;
}

QWidget* TerminalSchemeWindow::window() const {
    return window_;
}

void TerminalSchemeWindow::show(const std::optional<std::string>& profileID,
                                std::optional<TerminalProfiles::Slot> slot) {
    TerminalProfiles& store = services_.store->store();
    TerminalWindowSide* controller = nullptr;
    // A window is looked up only when no profile is given; with a profile the model gets a null
    // controller.
    if (!profileID && services_.currentWindow) {
        controller = services_.currentWindow();
    }
    // The old model is reverted before it is replaced, so a replaced browser never leaves its
    // preview applied.
    if (model_) {
        model_->revert();
    }
    std::string id;
    // The profile is the one given, else the focused pane's profile in the current window, else
    // the store's default. E.g. no id and a focused pane with profile "p2" gives "p2".
    if (profileID) {
        id = *profileID;
    } else if (TerminalPane* focused = controller != nullptr ? controller->focusedPane() : nullptr;
               focused != nullptr && focused->profileID) {
        id = *focused->profileID;
    } else {
        id = store.defaultID();
    }
    // Panes the owner closes while the browser is open are neither previewed nor reverted.
    auto guard = [](TerminalPane& pane) -> SchemeBrowserModel::PaneRef {
        // Host views are held by QPointer, so the PaneRef yields null once the view is deleted;
        // other pane kinds come back as a plain pointer with no such check.
        QPointer<HostTerminalView> view = dynamic_cast<HostTerminalView*>(&pane);
        if (!view) {
            return [p = &pane] { return p; };
        }
        return [view]() -> TerminalPane* { return view.data(); };
    };
    model_ = std::make_shared<SchemeBrowserModel>(store, controller, id, slot, guard);

    // Built once and reused; with WA_DeleteOnClose off, closing only hides the window and window_
    // stays valid.
    if (window_ == nullptr) {
        window_ = new QWidget(nullptr, Qt::Window);
        window_->setObjectName("terminalSchemeWindow");
        window_->setWindowTitle(QString::fromStdString(localized("Цветовые схемы")));
        window_->setAttribute(Qt::WA_DeleteOnClose, false);
        window_->setWindowFlag(Qt::WindowMinimizeButtonHint, false);
        auto* layout = new QVBoxLayout(window_);
        layout->setContentsMargins(0, 0, 0, 0);
        // Default size for when no kept frame is restored; without settings, or when restoring
        // fails, the window is centred instead.
        window_->resize(720, 520);
        // The filter is a child of the window and dies with it; it routes every close path to
        // windowWillClose.
        window_->installEventFilter(new CloseWatch(window_, [this] { windowWillClose(); }));
        if (services_.settings == nullptr || !restoreFrame(*window_, *services_.settings, kFrameKey)) {
            openWithin(*window_, Opening::centred);
        }
    }
    // The previous browser is deleted before the new one is added, so the layout holds one browser
    // at a time.
    delete browser_;
    // The close callback holds a QPointer, so it does nothing once the window has been deleted.
    QPointer<QWidget> win = window_;
    browser_ = new SchemeBrowser(
        model_, *services_.store, *services_.chooser,
        [win] {
            if (win) {
                win->close();
            }
        },
        services_.beep, window_);
    window_->layout()->addWidget(browser_);
    // Shown now, not when the window's layout gets round to it: the window may become active
    // before then, and would give its keys to no field.
    browser_->show();
    // Raises the window and puts the focus in the search field.
    bringForward(*window_, browser_->searchField());
}

// Runs from CloseWatch before the close: the preview is reverted and the model dropped, so the
// next show starts from a new model. The frame is kept only when settings were given.
void TerminalSchemeWindow::windowWillClose() {
    if (model_) {
        model_->revert();
    }
    model_.reset();
    if (services_.settings != nullptr && window_ != nullptr) {
        keepFrame(*window_, *services_.settings, kFrameKey);
    }
}

SchemeMenuActions* SchemeMenuActions::shared() {
    return gMenuActions;
}

void SchemeMenuActions::setShared(SchemeMenuActions* actions) {
    gMenuActions = actions;
}

// Does nothing without a store; a null window is passed when no currentWindow function is set.
void SchemeMenuActions::chooseScheme(const std::string& name) const {
    if (store != nullptr) {
        SchemeMenus::chooseScheme(*store, currentWindow ? currentWindow() : nullptr, name);
    }
}

void SchemeMenuActions::clearWindowScheme() const {
    if (store != nullptr) {
        SchemeMenus::clearWindowScheme(*store, currentWindow ? currentWindow() : nullptr);
    }
}

// Doubles each ampersand, e.g. "Black & White" becomes "Black && White", which Qt shows with a
// single '&'.
QString literalMenuText(const std::string& text) {
    return QString::fromStdString(text).replace('&', QStringLiteral("&&"));
}

// Separators become menu separators, and commands other than the three scheme commands add
// nothing. Only scheme names go through literalMenuText; the other titles are used as given, so an
// '&' in them marks a shortcut letter.
void fillSchemeMenu(QMenu& menu, const std::vector<SchemeMenus::Item>& items,
                    const SchemeMenuActions& actions) {
    using SchemeMenus::Command;
    for (const auto& item : items) {
        if (item.kind == SchemeMenus::Item::Kind::separator) {
            menu.addSeparator();
            continue;
        }
        QString title = QString::fromStdString(item.title);
        switch (item.command) {
        case Command::chooseScheme:
            // The lambda holds its own copy of actions, so the item does not depend on the
            // caller's SchemeMenuActions staying alive.
            menu.addAction(literalMenuText(item.title),
                           [actions, name = item.scheme] { actions.chooseScheme(name); });
            break;
        case Command::showSchemes:
            menu.addAction(title, [actions] {
                if (actions.showSchemes) {
                    actions.showSchemes();
                }
            });
            break;
        case Command::clearWindowScheme:
            menu.addAction(title, [actions] { actions.clearWindowScheme(); });
            break;
        default:
            break;
        }
    }
}

// The pane gets focus first, so its window treats it as the focused pane for split and close.
// Without a store the menu comes back empty. Copy, paste and clear act on the pane through a
// QPointer. Split and close go to the pane's window controller, looked up again when the item
// runs, so each does nothing once the pane or its controller is gone.
QMenu* paneContextMenu(HostTerminalView& pane, const SchemeMenuActions& actions, QWidget* parent) {
    using SchemeMenus::Command;
    pane.setFocus(Qt::PopupFocusReason);
    auto* menu = new QMenu(parent);
    menu->setObjectName("paneContextMenu");
    QPointer<HostTerminalView> view = &pane;
    auto controller = [view]() -> TerminalWindowController* {
        return view ? dynamic_cast<TerminalWindowController*>(view->windowSide()) : nullptr;
    };
    if (actions.store == nullptr) {
        return menu;
    }
    // Separators and submenus are handled here and the loop moves on; only commands fall through
    // to the second switch.
    for (const auto& item : SchemeMenus::paneContextMenu(*actions.store, pane.schemeOverride)) {
        QString title = QString::fromStdString(item.title);
        switch (item.kind) {
        case SchemeMenus::Item::Kind::separator:
            menu->addSeparator();
            continue;
        case SchemeMenus::Item::Kind::submenu: {
            auto* sub = menu->addMenu(title);
            sub->setObjectName("paneSchemeMenu");
            fillSchemeMenu(*sub, item.submenu, actions);
            continue;
        }
        case SchemeMenus::Item::Kind::command:
            break;
        }
        std::function<void()> run;
        switch (item.command) {
        case Command::copy:
            run = [view] {
                if (view) {
                    view->copy();
                }
            };
            break;
        case Command::paste:
            run = [view] {
                if (view) {
                    view->paste();
                }
            };
            break;
        case Command::splitVertically:
        case Command::splitHorizontally:
            // One lambda serves both splits; the flag is fixed when the menu is built and is true
            // for splitVertically.
            run = [controller, vertical = item.command == Command::splitVertically] {
                if (auto* c = controller()) {
                    c->splitFocused(vertical);
                }
            };
            break;
        case Command::clearBuffer:
            run = [view] {
                if (view) {
                    view->clearBufferAction();
                }
            };
            break;
        case Command::closePane:
            run = [controller] {
                if (auto* c = controller()) {
                    c->closePane();
                }
            };
            break;
        // Other commands add no item, because continue skips addAction.
        default:
            continue;
        }
        menu->addAction(title, run);
    }
    return menu;
}

} // namespace welmo
