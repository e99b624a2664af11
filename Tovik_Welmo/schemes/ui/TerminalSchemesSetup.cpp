/*
 * Wires the scheme browser, the scheme menu actions and the settings window to one profile store,
 * one settings object and the application's terminals, and publishes each through its shared()
 * pointer. The store is wrapped once in a ProfileStoreSignal, and one desktop file chooser serves
 * both windows. Both are declared before the windows, so they are destroyed after them.
 */
#include "Tovik_Welmo/schemes/ui/TerminalSchemesSetup.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/schemes/ui/ProfileStoreSignal.hpp"
#include "Tovik_Welmo/schemes/ui/TerminalSchemes.hpp"
#include "Tovik_Welmo/schemes/ui/TerminalSettingsWindow.hpp"
#include "Tovik_Welmo/terminal/model/TerminalHotkey.hpp"
#include "Tovik_Welmo/terminal/model/Terminals.hpp"
#include "term/shell/ShellIntegration.hpp"

#include <QApplication>

namespace welmo {

namespace {

// The hot-key choices as the settings window lists them: id and title, in table order.
std::vector<HotkeyChoiceItem> hotkeyChoiceItems() {
    std::vector<HotkeyChoiceItem> items;
    for (const auto& choice : hotkeyChoices()) {
        items.push_back({choice.id, choice.title});
    }
    return items;
}

} // namespace

TerminalSchemesSetup::TerminalSchemesSetup(TerminalProfiles& store, Settings& settings,
                                           std::weak_ptr<Terminals> terminals,
                                           std::function<void()> registerHotkey)
    : signal_(std::make_unique<ProfileStoreSignal>(store)),
      chooser_(std::make_unique<DesktopSchemeFileChooser>()) {
    // Holds the terminals weakly: once they are gone the lookup returns null instead of touching a
    // deleted object, and the menus and browser then act with no window.
    auto current = [terminals]() -> TerminalWindowSide* {
        auto t = terminals.lock();
        return t ? currentTerminalWindow(*t) : nullptr;
    };
    TerminalSchemeWindow::Services browser;
    browser.store = signal_.get();
    browser.currentWindow = current;
    browser.chooser = chooser_.get();
    browser.settings = &settings;
    browser.beep = [] { QApplication::beep(); };
    schemes_ = std::make_unique<TerminalSchemeWindow>(browser);
    // Published right after construction, so showSchemes and browse below find the window.
    TerminalSchemeWindow::setShared(schemes_.get());

    actions_ = std::make_unique<SchemeMenuActions>();
    actions_->store = &store;
    actions_->currentWindow = current;
    // The window is looked up through shared() when the item runs, not captured, so the action
    // does nothing once the pointer is cleared.
    actions_->showSchemes = [] {
        if (auto* w = TerminalSchemeWindow::shared()) {
            w->show(std::nullopt, std::nullopt);
        }
    };
    SchemeMenuActions::setShared(actions_.get());

    TerminalSettingsWindow::Services window;
    window.store = signal_.get();
    window.settings = &settings;
    window.settingsServices.hotkeyChoices = hotkeyChoiceItems;
    window.settingsServices.registerHotkey = std::move(registerHotkey);
    // Captures settings by reference, so the Settings passed in must outlive the settings window.
    window.settingsServices.setSecureInput = [&settings](bool on) {
        settings.setBoolean(SettingsKeys::terminalSecureInput, on);
    };
    window.settingsServices.integrationEnabled = [] { return ShellIntegration::isEnabled(); };
    window.settingsServices.setIntegrationEnabled = [](bool on) { ShellIntegration::setEnabled(on); };
    window.view.chooser = chooser_.get();
    window.view.browse = [](const std::string& id, TerminalProfiles::Slot slot) {
        if (auto* w = TerminalSchemeWindow::shared()) {
            w->show(id, slot);
        }
    };
    settings_ = std::make_unique<TerminalSettingsWindow>(window);
    TerminalSettingsWindow::setShared(settings_.get());
}

// Only the menu actions pointer is cleared here; each window clears its own shared pointer in its
// destructor, which runs as the members are destroyed.
TerminalSchemesSetup::~TerminalSchemesSetup() {
    SchemeMenuActions::setShared(nullptr);
}

} // namespace welmo
