/*
 * Maps a fixed table of hot-key choices, stored as Command-keyboard codes, onto this desktop's
 * combinations and holds the chosen one with the platform service. hotkeyChoices builds the table
 * once and titles each entry through choiceTitle, which turns the converted combination into a
 * shortcut label. TerminalHotkey::registerHotkey reads the setting, looks the id up, converts it
 * and asks the service to hold it, recording whether the combination is held, taken or
 * unavailable. takePresses then counts presses only while the combination is held.
 */
#include "Tovik_Welmo/terminal/model/TerminalHotkey.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/terminal/model/TerminalShortcuts.hpp"

#include <utility>

namespace welmo {

namespace {

// The choice as this desktop's keyboard has it, written by the one shortcut table.
std::string choiceTitle(const HotkeyChoice& choice) {
    // Example: "optSpace" (49, 2048) becomes space with Alt and is labelled with altKey and the
    // localized name of the space key. "none" gets a localized word for no key.
    auto combination = hotkeyCombination(choice);
    if (!combination) {
        return localized("Нет");
    }
    unsigned modifiers = 0;
    const std::pair<unsigned, TerminalKeyModifier> bits[] = {{platform::hotkeyControl, ctrlKey},
                                                             {platform::hotkeyAlt, altKey},
                                                             {platform::hotkeyShift, shiftKey},
                                                             {platform::hotkeySuper, metaKey}};
    for (const auto& [from, to] : bits) {
        if (combination->modifiers & from) {
            modifiers |= to;
        }
    }
    std::string key;
    switch (combination->key) {
    case platform::HotkeyKey::space:
        key = localized("Пробел");
        break;
    case platform::HotkeyKey::grave:
        key = "`";
        break;
    case platform::HotkeyKey::f12:
        key = "F12";
        break;
    }
    return keyLabel(modifiers, key);
}

} // namespace

const std::vector<HotkeyChoice>& hotkeyChoices() {
    // A function-local static is built once, on the first call. Titles need hotkeyCombination, so
    // they are filled in after the entries exist.
    static const std::vector<HotkeyChoice> choices = [] {
        std::vector<HotkeyChoice> all = {
            {"none", "", 0, 0},         {"optSpace", "", 49, 2048}, {"ctrlGrave", "", 50, 4096},
            {"optGrave", "", 50, 2048}, {"cmdF12", "", 111, 256},
        };
        for (auto& choice : all) {
            choice.title = choiceTitle(choice);
        }
        return all;
    }();
    return choices;
}

const HotkeyChoice* hotkeyChoice(const std::string& id) {
    for (const auto& c : hotkeyChoices()) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

// Only key codes 49, 50 and 111 are known; any other gives none even under a known id. Example:
// "cmdF12" (111, 256) gives F12 with Control and Shift.
std::optional<platform::HotkeyCombination> hotkeyCombination(const HotkeyChoice& choice) {
    if (choice.id == "none") {
        return std::nullopt;
    }
    platform::HotkeyCombination c;
    switch (choice.key) {
    case 49:
        c.key = platform::HotkeyKey::space;
        break;
    case 50:
        c.key = platform::HotkeyKey::grave;
        break;
    case 111:
        c.key = platform::HotkeyKey::f12;
        break;
    default:
        return std::nullopt;
    }
    // Command already brings Shift, so 256 together with 512 gives the same combination as 256
    // alone.
    if (choice.modifiers & 256) {
        c.modifiers |= platform::hotkeyControl | platform::hotkeyShift;
    }
    if (choice.modifiers & 512) {
        c.modifiers |= platform::hotkeyShift;
    }
    if (choice.modifiers & 2048) {
        c.modifiers |= platform::hotkeyAlt;
    }
    if (choice.modifiers & 4096) {
        c.modifiers |= platform::hotkeyControl;
    }
    return c;
}

TerminalHotkey::TerminalHotkey(Settings& settings, std::shared_ptr<platform::GlobalHotkey> service,
                               std::function<void(const std::string&)> log)
    : settings_(settings), service_(std::move(service)), log_(std::move(log)) {}

TerminalHotkey::~TerminalHotkey() {
    if (service_) {
        service_->release();
    }
}

// Always lets go first and resets state, so a setting changed to "none" or to an unknown id drops
// the old combination. chosen_ is set before hold, so it names the choice even when the
// combination is taken or unavailable. Without a service, nothing is chosen.
void TerminalHotkey::registerHotkey() {
    if (service_) {
        service_->release();
    }
    state_ = State::none;
    chosen_.reset();
    const HotkeyChoice* choice = hotkeyChoice(settings_.text(TerminalSettingsKeys::hotkey, "none"));
    if (choice == nullptr || choice->id == "none") {
        return;
    }
    auto combination = hotkeyCombination(*choice);
    if (!combination || !service_) {
        return;
    }
    chosen_ = choice->id;
    switch (service_->hold(*combination)) {
    case platform::HotkeyGrab::held:
        state_ = State::held;
        return;
    case platform::HotkeyGrab::taken:
        state_ = State::taken;
        if (log_) {
            log_("the terminal's hot key " + choice->title + " is held by another program");
        }
        return;
    case platform::HotkeyGrab::unavailable:
        state_ = State::unavailable;
        if (log_) {
            log_("the terminal's hot key " + choice->title + " is unavailable on this desktop");
        }
        return;
    }
}

int TerminalHotkey::takePresses() {
    if (!service_ || state_ != State::held) {
        // Still read, so that a stale event does not keep the descriptor readable.
        if (service_) {
            service_->takePresses();
        }
        return 0;
    }
    return service_->takePresses();
}

} // namespace welmo
