#pragma once
// The colour-scheme windows and menus of the terminal: the one scheme browser window, the pane's
// context menu with its scheme submenu, the desktop's file dialogs for scheme files, and the window
// the owner is working in.

#include "Tovik_Welmo/schemes/model/SchemeBrowserModel.hpp"
#include "Tovik_Welmo/schemes/model/SchemeFileChooser.hpp"
#include "Tovik_Welmo/schemes/model/SchemeMenus.hpp"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QMenu;
class QWidget;

namespace welmo {

class HostTerminalView;
class ProfileStoreSignal;
class SchemeBrowser;
class Settings;
class TerminalWindowSide;
class Terminals;

// The desktop's open and save dialogs (the portal's when the desktop has one).
class DesktopSchemeFileChooser final : public SchemeFileChooser {
  public:
    std::optional<std::string> openSchemeFile(const std::string& message) override;
    std::optional<std::string> saveSchemeFile(const std::string& suggestedName) override;
};

// The terminal window the owner works in: the active window's, else the first visible one.
TerminalWindowSide* currentTerminalWindow(const Terminals& terminals);

class TerminalSchemeWindow final : public QObject {
    Q_OBJECT

  public:
    struct Services {
        ProfileStoreSignal* store = nullptr;
        // The window a browser opened without a profile works on; none without a terminal window.
        std::function<TerminalWindowSide*()> currentWindow;
        SchemeFileChooser* chooser = nullptr;
        Settings* settings = nullptr; // keeps the window's frame
        std::function<void()> beep;
    };
    explicit TerminalSchemeWindow(Services services);
    ~TerminalSchemeWindow() override;

    // The application's one browser window controller; none before the terminal is set up.
    static TerminalSchemeWindow* shared();
    static void setShared(TerminalSchemeWindow* window);

    // Opens the browser (or replaces the open one, whose preview is reverted first): over the
    // current terminal window when no profile is given, else for that profile alone.
    void show(const std::optional<std::string>& profileID, std::optional<TerminalProfiles::Slot> slot);
    QWidget* window() const;
    SchemeBrowser* browser() const { return browser_; }
    SchemeBrowserModel* model() const { return model_.get(); }

  private:
    void windowWillClose();

    Services services_;
    QWidget* window_ = nullptr;
    SchemeBrowser* browser_ = nullptr;
    std::shared_ptr<SchemeBrowserModel> model_;
};

// What the scheme menus and the pane's context menu do, for the application's terminal.
struct SchemeMenuActions {
    TerminalProfiles* store = nullptr;
    std::function<TerminalWindowSide*()> currentWindow;
    std::function<void()> showSchemes;

    static SchemeMenuActions* shared();
    static void setShared(SchemeMenuActions* actions);

    void chooseScheme(const std::string& name) const;
    void clearWindowScheme() const;
};

// A new context menu for the pane; the pane becomes its window's focused pane first.
QMenu* paneContextMenu(HostTerminalView& pane, const SchemeMenuActions& actions, QWidget* parent = nullptr);
// A name as a menu item's text: an "&" in it is shown, not taken as the mark of a shortcut letter.
QString literalMenuText(const std::string& text);
// The scheme submenu items as a menu.
void fillSchemeMenu(QMenu& menu, const std::vector<SchemeMenus::Item>& items,
                    const SchemeMenuActions& actions);

} // namespace welmo
