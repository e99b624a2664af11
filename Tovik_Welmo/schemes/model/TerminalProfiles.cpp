/*
 * Keeps the store's four lists in memory and mirrors each change into the settings: every setter
 * calls willChange, assigns, saves its key, then calls didChange. Lookups search the built-in,
 * imported and library schemes in that order and fall back instead of failing, which relies on the
 * profile list never being empty. setScheme and update carry a scheme choice into a profile and on
 * to the open panes, and importScheme turns a file into an imported scheme.
 */
#include "Tovik_Welmo/schemes/model/TerminalProfiles.hpp"

#include "core/common/Json.hpp"
#include "platform/Files.hpp"
#include "term/text/SchemeFormat.hpp"
#include "term/text/TextLines.hpp"

#include <algorithm>

namespace welmo {

namespace {

// Each entry on its own: one that a hand edit broke is passed over, and the others are kept, so the
// next change does not write the list back without them.
template <class T> std::vector<T> decodedList(const std::optional<std::string>& text) {
    std::vector<T> out;
    // Missing text, text that does not parse, and JSON that is not an array all give an empty
    // list.
    auto list = text ? json::parse(*text) : std::nullopt;
    if (!list || !list->is_array()) {
        return out;
    }
    for (const auto& entry : *list) {
        try {
            out.push_back(json::get<T>(entry));
        } catch (const json::DecodeError&) {
        }
    }
    return out;
}

// The file's name without its last extension: "Tango.itermcolors" gives "Tango", "My.Theme.conf"
// gives "My.Theme", a name without one stays whole.
std::string schemeNameOf(const std::string& path) {
    // Only the part after the last slash counts, or the whole path when it has no slash.
    std::string file =
        path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    size_t dot = file.find_last_of('.');
    // A leading dot is not taken as an extension, so ".bashrc" stays whole.
    if (dot != std::string::npos && dot > 0) {
        file.resize(dot);
    }
    return TextLines::withoutLineBreaks(file);
}

} // namespace

std::optional<TerminalProfiles::Slot> TerminalProfiles::slotFromRaw(std::string_view raw) {
    // Matches the text against rawValue, so the two stay in step; any other text gives none.
    for (Slot s : {Slot::always, Slot::dark, Slot::light}) {
        if (raw == rawValue(s)) {
            return s;
        }
    }
    return std::nullopt;
}

const char* TerminalProfiles::rawValue(Slot slot) {
    switch (slot) {
    case Slot::always:
        return "always";
    case Slot::dark:
        return "dark";
    case Slot::light:
        return "light";
    }
    return "";
}

TerminalProfiles::TerminalProfiles(Settings& settings) : settings_(settings) {
    profiles_ = decodedList<TerminalProfile>(settings_.text(TerminalSettingsKeys::profiles));
    // From here on the store holds at least one profile; defaultProfile and the fallback below
    // read front() without checking.
    if (profiles_.empty()) {
        profiles_ = {TerminalProfile::standard()};
    }
    imported_ = decodedList<TerminalScheme>(settings_.text(TerminalSettingsKeys::schemes));
    defaultID_ = settings_.text(TerminalSettingsKeys::defaultProfile, "");
    // A stored id that matches no profile, or an empty one, becomes the first profile's id.
    if (std::none_of(profiles_.begin(), profiles_.end(), [&](const auto& p) { return p.id == defaultID_; })) {
        defaultID_ = profiles_.front().id;
    }
    recent_ = decodedList<std::string>(settings_.text(TerminalSettingsKeys::recentSchemes));
    // A hand-edited list may be longer than any the store writes; the menus show the newest only.
    if (recent_.size() > kMaxRecent) {
        recent_.resize(kMaxRecent);
    }
}

void TerminalProfiles::setProfiles(std::vector<TerminalProfile> profiles) {
    // Refusing an empty list keeps the one-profile rule, and no notification is sent.
    if (profiles.empty()) {
        return;
    }
    willChange();
    profiles_ = std::move(profiles);
    save();
    didChange();
}

void TerminalProfiles::setDefaultID(std::string id) {
    willChange();
    defaultID_ = std::move(id);
    saveDefaultID();
    didChange();
}

void TerminalProfiles::setImported(std::vector<TerminalScheme> schemes) {
    willChange();
    imported_ = std::move(schemes);
    save();
    didChange();
}

void TerminalProfiles::setRecent(std::vector<std::string> names) {
    willChange();
    recent_ = std::move(names);
    saveRecent();
    didChange();
}

void TerminalProfiles::save() {
    auto write = [this](const char* key, const std::optional<std::string>& text) {
        if (text) {
            settings_.setText(key, *text);
        } else {
            settings_.remove(key);
        }
    };
    // Both lists are written on every save, whichever of them changed.
    write(TerminalSettingsKeys::profiles, json::encode(profiles_));
    write(TerminalSettingsKeys::schemes, json::encode(imported_));
}

void TerminalProfiles::saveDefaultID() {
    settings_.setText(TerminalSettingsKeys::defaultProfile, defaultID_);
}

void TerminalProfiles::saveRecent() {
    settings_.setText(TerminalSettingsKeys::recentSchemes, json::encode(recent_).value_or("[]"));
}

TerminalProfile TerminalProfiles::profile(const std::optional<std::string>& id) const {
    if (id) {
        for (const auto& p : profiles_) {
            if (p.id == *id) {
                return p;
            }
        }
    }
    return defaultProfile();
}

TerminalProfile TerminalProfiles::defaultProfile() const {
    for (const auto& p : profiles_) {
        if (p.id == defaultID_) {
            return p;
        }
    }
    return profiles_.front();
}

std::vector<TerminalScheme> TerminalProfiles::allSchemes() const {
    std::vector<TerminalScheme> all = TerminalScheme::builtIn();
    all.insert(all.end(), imported_.begin(), imported_.end());
    const auto& library = TerminalScheme::library();
    all.insert(all.end(), library.begin(), library.end());
    return all;
}

TerminalScheme TerminalProfiles::scheme(std::string_view name) const {
    // The first match in catalogue order wins, so an imported or library scheme that shares a
    // built-in name is never found by name.
    for (const auto* list : {&TerminalScheme::builtIn(), &imported_, &TerminalScheme::library()}) {
        for (const auto& s : *list) {
            if (s.name == name) {
                return s;
            }
        }
    }
    return TerminalScheme::builtIn().front();
}

TerminalScheme TerminalProfiles::schemeInForce(const TerminalProfile& profile,
                                               const std::optional<std::string>& schemeOverride) const {
    // The window-only scheme wins over both appearance slots; in light appearance a profile
    // without a light scheme uses its main one.
    if (schemeOverride) {
        return scheme(*schemeOverride);
    }
    if (isDarkAppearance()) {
        return scheme(profile.scheme);
    }
    return scheme(profile.lightScheme.value_or(profile.scheme));
}

void TerminalProfiles::setScheme(const std::string& name, const std::optional<std::string>& profileID,
                                 std::optional<Slot> slot) {
    TerminalProfile p = profile(profileID);
    if (!slot) {
        // With no slot given: a profile without a light scheme gives always, which sets the main
        // scheme; with one, dark appearance gives dark and light appearance gives light.
        slot = !p.lightScheme ? Slot::always : isDarkAppearance() ? Slot::dark : Slot::light;
        if (*slot == Slot::dark) {
            p.scheme = name;
        } else if (*slot == Slot::light) {
            p.lightScheme = name;
        } else {
            p.scheme = name;
            p.lightScheme.reset();
        }
    } else if (*slot == Slot::always) {
        p.scheme = name;
        p.lightScheme.reset();
    } else if (*slot == Slot::dark) {
        if (!p.lightScheme) {
            p.lightScheme = p.scheme; // the light appearance keeps the colours it had
        }
        p.scheme = name;
    } else {
        // The light slot sets only lightScheme and leaves the main scheme to the dark appearance.
        p.lightScheme = name;
    }
    // The profile is stored and re-applied first, then the name moves to the front of the recent
    // list; each of the two steps notifies on its own.
    update(p);
    addRecent(name);
}

void TerminalProfiles::update(const TerminalProfile& profile) {
    auto it =
        std::find_if(profiles_.begin(), profiles_.end(), [&](const auto& p) { return p.id == profile.id; });
    // A profile whose id is not stored is not added, but open panes showing that id are still
    // re-applied.
    if (it != profiles_.end()) {
        std::vector<TerminalProfile> list = profiles_;
        list[size_t(it - profiles_.begin())] = profile;
        setProfiles(std::move(list));
    }
    for (ProfiledPane* pane : openPanes()) {
        auto id = pane->profileID();
        if (id && *id == profile.id) {
            pane->applyProfile(profile, schemeInForce(profile, pane->schemeOverride()));
        }
    }
}

void TerminalProfiles::addRecent(const std::string& name) {
    // The name goes first and any earlier copy is dropped: with recent A, B, C, adding B gives B,
    // A, C, which is then cut to kMaxRecent.
    std::vector<std::string> list{name};
    for (const auto& n : recent_) {
        if (n != name) {
            list.push_back(n);
        }
    }
    if (list.size() > kMaxRecent) {
        list.resize(kMaxRecent);
    }
    setRecent(std::move(list));
}

std::optional<TerminalScheme> TerminalProfiles::importScheme(const std::string& path) {
    // Any readable regular file of the owner's choice; a pipe or device never blocks, and a file past
    // the limit is refused instead of read into memory.
    auto bytes =
        platform::readRegularFile(path, kMaxSchemeFileBytes, platform::OpenRules{std::nullopt, true});
    if (!bytes) {
        return std::nullopt;
    }
    // The format is judged from the file's bytes alone, not from its extension.
    auto colors = SchemeFormats::importColors(*bytes);
    if (!colors) {
        return std::nullopt;
    }
    TerminalScheme scheme = TerminalScheme::fromColors(*colors, schemeNameOf(path));
    // An imported scheme of the same name is removed, so importing it again replaces it and moves
    // it to the end of the imported list.
    std::vector<TerminalScheme> kept;
    for (const auto& s : imported_) {
        if (s.name != scheme.name) {
            kept.push_back(s);
        }
    }
    setImported(kept);
    kept.push_back(scheme);
    setImported(std::move(kept));
    return scheme;
}

} // namespace welmo
