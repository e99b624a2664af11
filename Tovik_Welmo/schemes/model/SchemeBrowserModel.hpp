#pragma once
// The colour-scheme browser's state and operations: the search and the dark/light filter over the
// whole catalogue, the picked scheme previewed on every pane of the window the browser was opened
// over, and the outcome, settled once: applied to a slot of a profile or to that window only, or
// reverted so that every pane shows what it showed before. Import reads a scheme file of another
// terminal; export writes the picked scheme in one of four formats.

#include "Tovik_Welmo/schemes/model/SchemeFileChooser.hpp"
#include "Tovik_Welmo/schemes/model/TerminalProfiles.hpp"
#include "term/text/SchemeFormat.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

class TerminalPane;
class TerminalWindowSide;

class SchemeBrowserModel {
  public:
    using Slot = TerminalProfiles::Slot;
    enum class Filter { all, dark, light };
    // Where Apply writes the pick: a slot of the profile, or the window only.
    struct Choice {
        bool window = false;
        Slot slot = Slot::always;
        static Choice profile(Slot slot) { return {false, slot}; }
        static Choice inWindow() { return {true, Slot::always}; }
        bool operator==(const Choice& o) const { return window == o.window && (window || slot == o.slot); }
    };
    struct ChoiceEntry {
        std::string title;
        Choice choice;
    };
    // A pane as the browser holds it: none once the pane is gone (closed while the browser is open).
    using PaneRef = std::function<TerminalPane*()>;
    using PaneGuard = std::function<PaneRef(TerminalPane&)>;
    struct Pane {
        PaneRef pane;
        std::optional<std::string> own; // its window-only scheme when the browser opened
    };

    // Over the window's panes (none without a window), for the profile of that id, aimed at the
    // slot (none: the one the appearance uses). Previews the initial pick at once.
    SchemeBrowserModel(TerminalProfiles& store, TerminalWindowSide* window, std::string profileID,
                       std::optional<Slot> slot, PaneGuard guard = {});

    const std::string& query() const { return query_; }
    void setQuery(std::string query);
    Filter filter() const { return filter_; }
    void setFilter(Filter filter);
    const std::optional<std::string>& selection() const { return selection_; }
    // Picking a row: the selection, then the preview.
    void select(std::optional<std::string> name);
    Choice choice() const { return choice_; }
    void setChoice(Choice choice);
    bool importFailed() const { return importFailed_; }
    void setImportFailed(bool failed);
    const std::string& profileID() const { return profileID_; }
    bool hasWindow() const { return hasWindow_; }
    const std::vector<Pane>& panes() const { return panes_; }
    bool finished() const { return finished_; }

    // The catalogue narrowed by the search and the filter, in catalogue order.
    std::vector<TerminalScheme> visible() const;
    // The profile the profile choices refer to (the default one for an unknown id).
    std::string profileName() const;
    // The choice picker's entries: three profile slots, and the window while there is one.
    std::vector<ChoiceEntry> choices() const;
    // The picked scheme as the catalogue resolves its name; none while nothing is picked.
    std::optional<TerminalScheme> pickedScheme() const;

    void preview();
    void revert();
    void apply();
    // Asks for a file; a good one is listed, picked and previewed, a bad one sets importFailed.
    void importScheme(SchemeFileChooser& chooser);

    // Told after every change of a field the views show.
    std::function<void()> changed = [] {};

  private:
    void recolour(TerminalPane& pane);

    TerminalProfiles& store_;
    std::string query_;
    Filter filter_ = Filter::all;
    std::optional<std::string> selection_;
    Choice choice_;
    bool importFailed_ = false;
    std::string profileID_;
    bool hasWindow_ = false;
    std::vector<Pane> panes_;
    bool finished_ = false;
};

namespace SchemeExport {

// The scheme's name with the format's extension; a Ghostty theme has none.
std::string suggestedFileName(const TerminalScheme& scheme, SchemeFormat format);

enum class Result { written, cancelled, failed };
// Asks where, then writes the file whole or not at all. Nothing to write (the property-list writer
// failed) counts as a failure, so no empty file replaces a good one.
Result exportScheme(const TerminalScheme& scheme, SchemeFormat format, SchemeFileChooser& chooser);

} // namespace SchemeExport

} // namespace welmo
