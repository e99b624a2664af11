#pragma once
// The profile editor's working copy of one profile and the rules of its controls: every change is
// handed whole to the profile store at once (no save button), the two steppers keep to their
// ranges, the light-mode switch, the trigger rows, importing a scheme file, and taking over the
// scheme names that others (the scheme browser) store for the same profile.

#include "Tovik_Welmo/schemes/model/SchemeFileChooser.hpp"
#include "Tovik_Welmo/schemes/model/TerminalProfiles.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace welmo {

class ProfileEditorModel {
  public:
    using Slot = TerminalProfiles::Slot;

    static constexpr double kFontSizeMin = 8, kFontSizeMax = 36, kFontSizeStep = 1;
    static constexpr int64_t kScrollbackMin = 1000, kScrollbackMax = 200000, kScrollbackStep = 1000;
    static constexpr const char* kLightDefault = "Welmo Light";

    ProfileEditorModel(TerminalProfiles& store, TerminalProfile profile);

    const TerminalProfile& profile() const { return profile_; }
    TerminalProfiles& store() { return store_; }
    // Changes the working copy; when it changed, the whole copy goes to the store.
    void edit(const std::function<void(TerminalProfile&)>& change);

    // Steppers: a step is taken from the value as it is and ends at the range's edge.
    bool canStepFontSize(bool up) const;
    void stepFontSize(bool up);
    bool canStepScrollback(bool up) const;
    void stepScrollback(bool up);

    // On: "Welmo Light" unless a light scheme is set already; off: no light scheme.
    void setLightSchemeOn(bool on);
    void addTrigger();
    void removeTrigger(const std::string& id);
    void editTrigger(const std::string& id, const std::function<void(TerminalTrigger&)>& change);

    // The browser's aim for each "Выбрать…": the main scheme (dark while there is a light one,
    // else always) or the light one.
    std::pair<std::string, Slot> browseTarget(bool lightRow) const;
    // A good file becomes the profile's scheme; false, and nothing changed, for a bad one. A
    // cancelled dialog is true: nothing to report.
    bool importScheme(SchemeFileChooser& chooser);

    // The store's profiles changed: scheme names stored for this profile by others are taken over.
    void storeChanged();

    // Told after every change of the working copy.
    std::function<void()> changed = [] {};

  private:
    void set(TerminalProfile profile);

    TerminalProfiles& store_;
    TerminalProfile profile_;
};

namespace ProfileEditorTexts {

struct Option {
    std::string title;
    std::string value;
};
// "Размер: 13": the size with its fraction cut off.
std::string fontSizeLabel(double size);
std::string scrollbackLabel(int64_t lines);
std::vector<Option> cursorOptions();
std::vector<Option> directoryOptions();
std::vector<Option> actionOptions();
// "Текст" for a trigger that types, "Сообщение" for the others.
std::string parameterLabel(const std::string& action);
std::string badgeNote();
std::string triggersNote();

} // namespace ProfileEditorTexts

} // namespace welmo
