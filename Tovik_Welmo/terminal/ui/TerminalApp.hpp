#pragma once
// The application's terminal: the one terminal client with its windows, the session-host keeper
// the monitor runs, and the start-up switches that open terminal windows.

#include "Tovik_Welmo/schemes/model/TerminalProfiles.hpp"
#include "Tovik_Welmo/schemes/ui/TerminalSchemesSetup.hpp"
#include "Tovik_Welmo/shell/model/MonitorServices.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "Tovik_Welmo/shell/ui/QtScheduler.hpp"
#include "Tovik_Welmo/terminal/model/TermHostKeeper.hpp"
#include "Tovik_Welmo/terminal/model/TerminalHotkey.hpp"
#include "Tovik_Welmo/terminal/model/TerminalLayout.hpp"
#include "Tovik_Welmo/terminal/model/TerminalSecureInput.hpp"
#include "Tovik_Welmo/terminal/model/Terminals.hpp"
#include "core/common/Executor.hpp"

#include <QObject>
#include <QPointer>
#include <memory>

class QSocketNotifier;

namespace welmo {

class TerminalApp final : public TerminalStart {
  public:
    TerminalApp(QObject* context, Settings& settings);
    ~TerminalApp() override;

    // The process's one terminal client; none before a TerminalApp exists.
    static std::shared_ptr<Terminals> shared();

    const std::shared_ptr<Terminals>& terminals() const { return terminals_; }
    TerminalProfiles& profiles() { return *profiles_; }
    // Secure keyboard entry of every terminal window; the menus and the settings switch it here.
    TerminalSecureInput& secureInput() { return *secureInput_; }

    TerminalHotkey& hotkey() { return *hotkey_; }
    TerminalLayoutKeeper& layout() { return *layout_; }

    // TerminalStart
    // (Re)registers the hot key chosen under "terminalHotkey"; its presses toggle the hot-key window.
    void registerHotkey() override;
    void keeperCheck() override { keeper_->check(); }

    void openNewTerminal() { terminals_->openNewTerminal(); }
    void attachTerminal(const std::string& id) { terminals_->attachTerminal(id); }

  private:
    void watchHotkey();

    QObject* context_;
    QtScheduler mainQueue_;
    std::unique_ptr<TerminalProfiles> profiles_;
    std::shared_ptr<TerminalSecureInput> secureInput_;
    std::shared_ptr<TerminalLayoutKeeper> layout_;
    std::unique_ptr<TerminalHotkey> hotkey_;
    QPointer<QSocketNotifier> hotkeyNotifier_;
    std::shared_ptr<Terminals> terminals_;
    std::unique_ptr<TermHostKeeper> keeper_;
    std::unique_ptr<TerminalSchemesSetup> schemes_;
    // Last, so that it ends (running what it still holds) while the keeper exists.
    SerialQueue background_{"term.keeper"};
};

} // namespace welmo
