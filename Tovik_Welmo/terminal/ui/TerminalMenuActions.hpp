#pragma once
// The terminal's commands at the application's level: the menu bar each terminal window carries,
// the paste-history menu, and the commands that open windows (a new terminal, the palette, and the
// settings, scheme, hot-key and My Macs windows that other parts of the application plug in).
// Pane and window commands go to the focused pane of the window they were chosen in, the way a
// typed shortcut goes.

#include "Tovik_Welmo/terminal/model/TerminalActions.hpp"

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

class QMenu;
class QMenuBar;
class QWidget;

namespace welmo {

class HostTerminalView;
class Settings;
class TerminalProfiles;
class TerminalWindowController;

// Windows that other parts of the application build; each does nothing until plugged in.
struct TerminalWindowHooks {
    std::function<void()> showSettings;
    // The scheme browser for the current terminal window.
    std::function<void()> showSchemes;
    std::function<void()> toggleHotkeyWindow;
    std::function<void()> showMyMacs;
    // The current window's panes drop, or take, a window-only scheme.
    std::function<void()> clearWindowScheme;
    std::function<void(const std::string& name)> chooseScheme;
    // Applies secure keyboard entry (the setting is stored before).
    std::function<void(bool on)> applySecureInput;
};

class TerminalMenuActions {
  public:
    static TerminalMenuActions& shared();
    // Makes the panes record their pastes in the history and hand the application's commands here.
    static void install();

    TerminalWindowHooks& hooks() { return hooks_; }
    // The terminal's profile store and the settings; set by the application's terminal.
    void setStores(TerminalProfiles* profiles, Settings* settings);
    TerminalProfiles* profiles() const { return profiles_; }
    Settings* settings() const { return settings_; }

    // The terminal window the owner works in: the active one, else the first visible one.
    static TerminalWindowController* currentController();

    // Carries out an action for a window (none: the current one).
    void perform(TerminalAction action, TerminalWindowController* window = nullptr);
    // A handler bound to a window, for the palette and the window's menus.
    std::shared_ptr<TerminalActionHandler> handler(QPointer<TerminalWindowController> window);

    void newWindow();
    void openProfile(const std::string& profileID);
    void openSession(const std::string& sessionID);
    void toggleSecureInput();
    bool secureInput() const;

    // The paste-history menu for the pane (none: the focused pane of the current window); it pops
    // up in the pane. Nothing without a pane.
    void pasteHistory(HostTerminalView* pane = nullptr);
    // The menu itself, for the pane; the caller owns it.
    QMenu* pasteHistoryMenu(HostTerminalView& pane);
    // Pastes an entry into the pane it was chosen for, bracketed when the program asks for it.
    static void pasteItem(HostTerminalView* pane, const std::string& text);

    // The menu bar of a terminal window.
    QMenuBar* makeMenuBar(TerminalWindowController& window);

  private:
    TerminalMenuActions();

    TerminalWindowHooks hooks_;
    TerminalProfiles* profiles_ = nullptr;
    Settings* settings_ = nullptr;
};

} // namespace welmo
