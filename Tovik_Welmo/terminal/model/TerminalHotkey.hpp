#pragma once
// The global hot key of the drop-down terminal window: the fixed table of choices the owner picks
// from, and the registration of the chosen one with the desktop's hot-key service.

#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "platform/GlobalHotkey.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

namespace TerminalSettingsKeys {
inline constexpr const char* hotkey = "terminalHotkey";
} // namespace TerminalSettingsKeys

// One choice: `key` and `modifiers` are the codes of a keyboard with a Command key (49 space,
// 50 grave accent, 111 F12; 256 Command, 512 Shift, 2048 Option, 4096 Control).
struct HotkeyChoice {
    std::string id;
    std::string title;
    uint32_t key = 0;
    uint32_t modifiers = 0;
};

// "none", "optSpace", "ctrlGrave", "optGrave", "cmdF12", in this order; built once.
const std::vector<HotkeyChoice>& hotkeyChoices();
// The first choice with this id; none for an id no choice has.
const HotkeyChoice* hotkeyChoice(const std::string& id);
// The combination as this desktop's keyboard has it: Option is Alt, Control is Control, and
// Command is Ctrl+Shift as in every other shortcut of the terminal. None for "none" and for a key
// the table does not know.
std::optional<platform::HotkeyCombination> hotkeyCombination(const HotkeyChoice& choice);

class TerminalHotkey {
  public:
    enum class State {
        none,        // no choice, "none", or an id no choice has
        held,        // presses come to the application
        taken,       // another program holds the combination
        unavailable, // the desktop lets no program hold keys
    };

    // `log` gets one line when a chosen combination cannot be held.
    TerminalHotkey(Settings& settings, std::shared_ptr<platform::GlobalHotkey> service,
                   std::function<void(const std::string&)> log = {});
    ~TerminalHotkey();
    TerminalHotkey(const TerminalHotkey&) = delete;
    TerminalHotkey& operator=(const TerminalHotkey&) = delete;

    // Lets go of the combination held, then holds the one stored under "terminalHotkey".
    void registerHotkey();
    State state() const { return state_; }
    // The choice registered last; none when there is none.
    const std::optional<std::string>& chosen() const { return chosen_; }
    // The descriptor to watch for presses; -1 while there is none.
    int descriptor() const { return service_ ? service_->descriptor() : -1; }
    // Reads what arrived and gives the number of presses.
    int takePresses();
    // The display server's time of the latest press; 0 before the first.
    uint32_t lastPressTime() const { return service_ ? service_->lastPressTime() : 0; }

  private:
    Settings& settings_;
    std::shared_ptr<platform::GlobalHotkey> service_;
    std::function<void(const std::string&)> log_;
    State state_ = State::none;
    std::optional<std::string> chosen_;
};

} // namespace welmo
