/*
 * Holds the settings window's state between a profile store, the persistent settings and a set of
 * optional callbacks. Profile changes rewrite the store's whole list, and setting changes are
 * written through at once. Each change the window shows ends in a call to changed. The constructor
 * caches the hot key, secure input and integration values, and the setters compare against those
 * cached values rather than re-reading them.
 */
#include "Tovik_Welmo/schemes/model/TerminalSettingsModel.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "core/common/Uuid.hpp"

#include <algorithm>

namespace welmo {

namespace {
// The hot-key choice's id; the hot key itself reads it from there.
constexpr const char* kHotkeyKey = "terminalHotkey";
} // namespace

TerminalSettingsModel::TerminalSettingsModel(TerminalProfiles& store, Settings& settings,
                                             TerminalSettingsServices services)
    : store_(store), settings_(settings), services_(std::move(services)) {
    // Any service may be empty. Without hotkeyChoices the choice list stays empty, and without
    // integrationEnabled integration counts as on.
    if (services_.hotkeyChoices) {
        hotkeyChoices_ = services_.hotkeyChoices();
    }
    hotkey_ = settings_.text(kHotkeyKey, "none");
    secure_ = settings_.terminalSecureInput();
    integration_ = services_.integrationEnabled ? services_.integrationEnabled() : true;
}

void TerminalSettingsModel::select(std::optional<std::string> id) {
    selection_ = std::move(id);
    changed();
}

std::optional<TerminalProfile> TerminalSettingsModel::selectedProfile() const {
    if (!selection_) {
        return std::nullopt;
    }
    for (const auto& p : store_.profiles()) {
        if (p.id == *selection_) {
            return p;
        }
    }
    return std::nullopt;
}

void TerminalSettingsModel::shown() {
    if (!selection_) {
        // Only fills an empty selection, so reopening the window keeps whatever profile was picked
        // before.
        select(store_.defaultID());
    }
}

// A copy keeps every field of the source except the id, which is always fresh, so the store never
// gets two profiles with one id.
void TerminalSettingsModel::addProfile(const std::optional<TerminalProfile>& source) {
    TerminalProfile profile;
    if (source) {
        profile = *source;
    } else {
        profile.name = localized("Новый профиль");
        profile.scheme = TerminalScheme::builtIn().front().name;
    }
    profile.id = uuidString();
    if (source) {
        profile.name += " " + localized("(копия)");
    }
    // The store is only ever given a whole new list: it is copied, extended and set back.
    auto list = store_.profiles();
    list.push_back(profile);
    store_.setProfiles(std::move(list));
    select(profile.id);
}

void TerminalSettingsModel::removeProfile() {
    // Refuses to empty the store: with fewer than two profiles nothing happens, matching
    // canRemove.
    if (!selection_ || store_.profiles().size() < 2) {
        return;
    }
    std::string removed = *selection_;
    auto list = store_.profiles();
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const TerminalProfile& p) { return p.id == removed; }),
        list.end());
    if (list.empty()) {
        return;
    }
    store_.setProfiles(list);
    // The store is read again after setProfiles, so the new default is the first surviving
    // profile. For example, removing A, the default, from [A, B, C] makes B the default and
    // selects it.
    if (store_.defaultID() == removed) {
        store_.setDefaultID(store_.profiles().front().id);
    }
    select(store_.defaultID());
}

void TerminalSettingsModel::makeDefault() {
    if (selection_) {
        store_.setDefaultID(*selection_);
        changed();
    }
}

// Equal ids return early, so picking the current choice again neither rewrites the settings nor
// re-registers the hot key. The setting is stored before registerHotkey runs, because that service
// reads the stored choice.
void TerminalSettingsModel::setHotkey(const std::string& id) {
    if (id == hotkey_) {
        return;
    }
    hotkey_ = id;
    settings_.setText(kHotkeyKey, id);
    if (services_.registerHotkey) {
        services_.registerHotkey();
    }
    changed();
}

// Unlike the hot key, this flag is not written to settings here; the setSecureInput service does
// the storing.
void TerminalSettingsModel::setSecure(bool on) {
    if (on == secure_) {
        return;
    }
    secure_ = on;
    if (services_.setSecureInput) {
        services_.setSecureInput(on);
    }
    changed();
}

void TerminalSettingsModel::setIntegration(bool on) {
    if (on == integration_) {
        return;
    }
    integration_ = on;
    if (services_.setIntegrationEnabled) {
        services_.setIntegrationEnabled(on);
    }
    changed();
}

// There is no equality check, so changed fires even when the flag is set to its current value.
void TerminalSettingsModel::setImportError(bool shown) {
    importError_ = shown;
    changed();
}

} // namespace welmo
