#pragma once
// The terminal settings window's state and rules: the profile list with its selection (new,
// duplicate, remove, make default) and the three settings that hold for every terminal window:
// the hot key of the hot-key window, secure keyboard entry and shell integration. Every change goes
// to its owner at once; there is no apply and no cancel.

#include "Tovik_Welmo/schemes/model/TerminalProfiles.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

struct HotkeyChoiceItem {
    std::string id;
    std::string title;
};

// What the window hands its changes to.
struct TerminalSettingsServices {
    // The hot-key choices in table order; one has the id "none".
    std::function<std::vector<HotkeyChoiceItem>()> hotkeyChoices;
    // Registers the global hot key the stored choice names, replacing the one before.
    std::function<void()> registerHotkey;
    // Stores the flag and turns secure keyboard entry on or off as the terminal windows require.
    std::function<void(bool)> setSecureInput;
    std::function<bool()> integrationEnabled;
    std::function<void(bool)> setIntegrationEnabled;
};

class TerminalSettingsModel {
  public:
    // Reads the hot key, secure input and shell integration once, as the window is first built.
    TerminalSettingsModel(TerminalProfiles& store, Settings& settings, TerminalSettingsServices services);

    TerminalProfiles& store() { return store_; }
    const std::optional<std::string>& selection() const { return selection_; }
    void select(std::optional<std::string> id);
    // The selected profile as stored; none when nothing or an unknown id is selected.
    std::optional<TerminalProfile> selectedProfile() const;
    bool canRemove() const { return store_.profiles().size() >= 2; }
    bool canMakeDefault() const { return selection_ && *selection_ != store_.defaultID(); }

    // Each time the window shows: the default profile is selected while nothing is.
    void shown();
    // A new profile ("Новый профиль" with the default values), or a copy of `source` named with
    // " (копия)"; appended at the end with a new id, and selected.
    void addProfile(const std::optional<TerminalProfile>& source);
    void duplicateProfile() { addProfile(selectedProfile()); }
    // Removes the selected profile unless it is the last; the default moves to the first profile when
    // it was the one removed, and the default is selected.
    void removeProfile();
    void makeDefault();

    const std::vector<HotkeyChoiceItem>& hotkeyChoices() const { return hotkeyChoices_; }
    const std::string& hotkey() const { return hotkey_; }
    void setHotkey(const std::string& id);
    bool secure() const { return secure_; }
    void setSecure(bool on);
    bool integration() const { return integration_; }
    void setIntegration(bool on);
    bool importError() const { return importError_; }
    void setImportError(bool shown);

    // Told after every change of a field the window shows.
    std::function<void()> changed = [] {};

  private:
    TerminalProfiles& store_;
    Settings& settings_;
    TerminalSettingsServices services_;
    std::optional<std::string> selection_;
    std::vector<HotkeyChoiceItem> hotkeyChoices_;
    std::string hotkey_;
    bool secure_ = false;
    bool integration_ = true;
    bool importError_ = false;
};

} // namespace welmo
