#pragma once
// The terminal's colour-scheme windows and menus and its settings window, set up once for the
// application: the store's change signal, the desktop's file dialogs, the scheme browser, the
// actions of the scheme menus and the settings window, each reachable through its `shared()`.

#include "Tovik_Welmo/schemes/model/TerminalProfiles.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"

#include <functional>
#include <memory>

namespace welmo {

class DesktopSchemeFileChooser;
class ProfileStoreSignal;
class TerminalSchemeWindow;
class TerminalSettingsWindow;
class Terminals;
struct SchemeMenuActions;

class TerminalSchemesSetup {
  public:
    // `registerHotkey` registers the hot key stored under "terminalHotkey" again.
    TerminalSchemesSetup(TerminalProfiles& store, Settings& settings, std::weak_ptr<Terminals> terminals,
                         std::function<void()> registerHotkey);
    ~TerminalSchemesSetup();

  private:
    std::unique_ptr<ProfileStoreSignal> signal_;
    std::unique_ptr<DesktopSchemeFileChooser> chooser_;
    std::unique_ptr<TerminalSchemeWindow> schemes_;
    std::unique_ptr<SchemeMenuActions> actions_;
    std::unique_ptr<TerminalSettingsWindow> settings_;
};

} // namespace welmo
