#pragma once
// The one store of terminal profiles, the default profile's id, the schemes imported from files and
// the recently chosen scheme names. Loads them from the settings when made, writes each field back
// right after it changes, answers lookups that never fail, sets a scheme into a profile for the
// right appearance, re-applies a changed profile to the open panes that show it and imports scheme
// files. Main thread only.

#include "Tovik_Welmo/schemes/model/TerminalProfile.hpp"
#include "Tovik_Welmo/schemes/model/TerminalScheme.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

namespace TerminalSettingsKeys {
inline constexpr const char* profiles = "terminalProfiles";
inline constexpr const char* schemes = "terminalSchemes";
inline constexpr const char* defaultProfile = "terminalDefaultProfile";
inline constexpr const char* recentSchemes = "terminalRecentSchemes";
} // namespace TerminalSettingsKeys

// What the store needs of an open pane: which profile it shows, its window-only scheme, and a way
// to put a profile and a scheme on it.
class ProfiledPane {
  public:
    virtual ~ProfiledPane() = default;
    virtual std::optional<std::string> profileID() const = 0;
    virtual std::optional<std::string> schemeOverride() const = 0;
    virtual void applyProfile(const TerminalProfile& profile, const TerminalScheme& scheme) = 0;
};

class TerminalProfiles {
  public:
    // Which scheme of a profile a choice sets; none means the one in use now.
    enum class Slot { always, dark, light };
    static std::optional<Slot> slotFromRaw(std::string_view raw);
    static const char* rawValue(Slot slot);

    // Scheme files larger than this are refused unread.
    static constexpr size_t kMaxSchemeFileBytes = 1u << 20;
    static constexpr size_t kMaxRecent = 8;

    // Reads the four keys; what is missing or does not decode falls back silently (the default
    // profile, empty lists) and nothing is written back until the first change.
    explicit TerminalProfiles(Settings& settings);

    const std::vector<TerminalProfile>& profiles() const { return profiles_; }
    const std::string& defaultID() const { return defaultID_; }
    const std::vector<TerminalScheme>& imported() const { return imported_; }
    const std::vector<std::string>& recent() const { return recent_; }

    // Each assignment is stored at once. An empty profile list is refused: there is always one.
    void setProfiles(std::vector<TerminalProfile> profiles);
    void setDefaultID(std::string id);
    void setImported(std::vector<TerminalScheme> schemes);
    void setRecent(std::vector<std::string> names);

    // The profile with that id, else the default profile.
    TerminalProfile profile(const std::optional<std::string>& id) const;
    // The profile whose id is defaultID, else the first.
    TerminalProfile defaultProfile() const;
    // Built-in, then imported, then library schemes.
    std::vector<TerminalScheme> allSchemes() const;
    // The first scheme of that name in the catalogue, else "Welmo Dark".
    TerminalScheme scheme(std::string_view name) const;

    // The scheme in force for a pane: its window-only scheme, else the profile's scheme for the
    // current appearance.
    TerminalScheme schemeInForce(const TerminalProfile& profile,
                                 const std::optional<std::string>& schemeOverride) const;

    void setScheme(const std::string& name, const std::optional<std::string>& profileID,
                   std::optional<Slot> slot);
    // Stores the profile when its id is stored, and re-applies it to every open pane showing it.
    void update(const TerminalProfile& profile);
    void addRecent(const std::string& name);
    // Reads a scheme file (any of the four formats) and keeps it as an imported scheme named after
    // the file; nothing, and nothing changed, for an unreadable, oversized or unknown file.
    std::optional<TerminalScheme> importScheme(const std::string& path);

    // Whether the application shows a dark appearance now; the view layer answers it.
    std::function<bool()> isDarkAppearance = [] { return false; };
    // The panes of every open terminal window; the terminal windows answer it.
    std::function<std::vector<ProfiledPane*>()> openPanes = [] { return std::vector<ProfiledPane*>{}; };
    // Called before each change of a published field.
    std::function<void()> willChange = [] {};
    // Called after each change of a published field, once it is stored: the views redraw from it.
    std::function<void()> didChange = [] {};

  private:
    void save();
    void saveDefaultID();
    void saveRecent();

    Settings& settings_;
    std::vector<TerminalProfile> profiles_;
    std::string defaultID_;
    std::vector<TerminalScheme> imported_;
    std::vector<std::string> recent_;
};

} // namespace welmo
