/*
 * Runs the scheme browser for one profile. The constructor notes each pane of the window with its
 * own override, picks the starting target (this window, or a slot of the profile) and selection,
 * and previews it. Selecting or importing a scheme previews it on every pane. `revert` puts back
 * each pane's own override, and `apply` either records the scheme as recent (window only) or
 * clears the overrides and stores the scheme in the profile's slot. After `finished_` is set,
 * previews stop and a further `revert` or `apply` does nothing.
 */
#include "Tovik_Welmo/schemes/model/SchemeBrowserModel.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/ShownName.hpp"
#include "Tovik_Welmo/schemes/model/SchemeMenus.hpp"
#include "Tovik_Welmo/terminal/model/TerminalPane.hpp"
#include "Tovik_Welmo/terminal/model/TerminalWindowSide.hpp"
#include "core/apps/NameQuery.hpp"
#include "platform/Files.hpp"
#include "term/text/SchemeLibrary.hpp"

#include <algorithm>

namespace welmo {

std::string schemeFileMessage() {
    return localized("Файл схемы iTerm2 (.itermcolors), Ghostty, kitty (.conf) или Warp (.yaml)");
}

SchemeBrowserModel::SchemeBrowserModel(TerminalProfiles& store, TerminalWindowSide* window,
                                       std::string profileID, std::optional<Slot> slot, PaneGuard guard)
    : store_(store), profileID_(std::move(profileID)) {
    if (!guard) {
        // The default guard just hands back the pane pointer. A supplied guard may return null
        // once a pane is gone, and preview, revert and apply skip such panes.
        guard = [](TerminalPane& pane) { return [p = &pane] { return p; }; };
    }
    const auto& profiles = store_.profiles();
    auto stored = std::find_if(profiles.begin(), profiles.end(),
                               [&](const TerminalProfile& p) { return p.id == profileID_; });
    // An id not in the store falls back to the default profile.
    TerminalProfile profile = stored != profiles.end() ? *stored : store_.defaultProfile();

    TerminalPane* focused = nullptr;
    if (window != nullptr) {
        hasWindow_ = true;
        for (TerminalPane* pane : window->panes()) {
            // Each pane's own override is kept so `revert` can restore it.
            panes_.push_back({guard(*pane), pane->schemeOverride});
        }
        focused = window->focusedPane();
    }
    // With no light scheme the slot is "always"; otherwise it follows the current appearance.
    Slot appearance = !profile.lightScheme        ? Slot::always
                      : store_.isDarkAppearance() ? Slot::dark
                                                  : Slot::light;
    // A slot passed in takes precedence over the appearance.
    Slot working = slot.value_or(appearance);
    // When the focused pane has its own override, the browser starts on "this window only" with
    // that override selected.
    bool windowOnly = focused != nullptr && focused->schemeOverride.has_value();
    choice_ = windowOnly ? Choice::inWindow() : Choice::profile(working);
    if (windowOnly) {
        selection_ = focused->schemeOverride;
    } else if (working == Slot::light) {
        // A light slot on a profile without a light scheme starts from the main scheme.
        selection_ = profile.lightScheme.value_or(profile.scheme);
    } else {
        selection_ = profile.scheme;
    }
    preview();
}

void SchemeBrowserModel::setQuery(std::string query) {
    query_ = std::move(query);
    changed();
}

void SchemeBrowserModel::setFilter(Filter filter) {
    filter_ = filter;
    changed();
}

void SchemeBrowserModel::select(std::optional<std::string> name) {
    selection_ = std::move(name);
    changed();
    preview();
}

void SchemeBrowserModel::setChoice(Choice choice) {
    choice_ = choice;
    changed();
}

void SchemeBrowserModel::setImportFailed(bool failed) {
    importFailed_ = failed;
    changed();
}

std::vector<TerminalScheme> SchemeBrowserModel::visible() const {
    NameQuery wanted(query_);
    std::vector<TerminalScheme> out;
    for (auto& scheme : store_.allSchemes()) {
        if (!wanted.matches(scheme.name)) {
            continue;
        }
        // Keeps only schemes whose darkness matches the filter; Filter::all keeps every scheme.
        if (filter_ != Filter::all && SchemeLibrary::isDark(scheme.background) != (filter_ == Filter::dark)) {
            continue;
        }
        out.push_back(std::move(scheme));
    }
    return out;
}

std::string SchemeBrowserModel::profileName() const {
    for (const auto& p : store_.profiles()) {
        if (p.id == profileID_) {
            return p.name;
        }
    }
    // An id not in the store shows the default profile's name.
    return store_.defaultProfile().name;
}

std::vector<SchemeBrowserModel::ChoiceEntry> SchemeBrowserModel::choices() const {
    // The owner's name for the profile, but never a mark that would turn the words after it around.
    std::string prefix = localized("Профиль") + " «" + shownName(profileName()) + "»: ";
    std::vector<ChoiceEntry> out{
        {prefix + localized("всегда"), Choice::profile(Slot::always)},
        {prefix + localized("в тёмном режиме"), Choice::profile(Slot::dark)},
        {prefix + localized("в светлом режиме"), Choice::profile(Slot::light)},
    };
    // The window-only choice is offered only when the browser was opened with a window.
    if (hasWindow_) {
        out.push_back({localized("Только это окно"), Choice::inWindow()});
    }
    return out;
}

std::optional<TerminalScheme> SchemeBrowserModel::pickedScheme() const {
    if (!selection_) {
        return std::nullopt;
    }
    return store_.scheme(*selection_);
}

void SchemeBrowserModel::recolour(TerminalPane& pane) {
    SchemeMenus::recolour(pane, store_);
}

void SchemeBrowserModel::preview() {
    // Nothing is previewed without a selection or panes, or once the browser has finished.
    if (!selection_ || finished_ || panes_.empty()) {
        return;
    }
    for (const auto& entry : panes_) {
        if (TerminalPane* pane = entry.pane()) {
            // The preview sets an override on every pane of the window, not only on the focused
            // one.
            pane->schemeOverride = selection_;
            recolour(*pane);
        }
    }
}

void SchemeBrowserModel::revert() {
    if (finished_) {
        return;
    }
    finished_ = true;
    for (const auto& entry : panes_) {
        if (TerminalPane* pane = entry.pane()) {
            pane->schemeOverride = entry.own;
            recolour(*pane);
        }
    }
}

void SchemeBrowserModel::apply() {
    if (!selection_ || finished_) {
        return;
    }
    finished_ = true;
    // For the window-only choice the preview overrides stay on the panes as the result; the scheme
    // is only added to the recent list.
    if (choice_.window) {
        store_.addRecent(*selection_);
        return;
    }
    for (const auto& entry : panes_) {
        if (TerminalPane* pane = entry.pane()) {
            // Overrides are cleared before the scheme is stored, so the recolour below uses the
            // profile's new scheme.
            pane->schemeOverride.reset();
        }
    }
    store_.setScheme(*selection_, profileID_, choice_.slot);
    for (const auto& entry : panes_) {
        if (TerminalPane* pane = entry.pane()) {
            recolour(*pane);
        }
    }
}

void SchemeBrowserModel::importScheme(SchemeFileChooser& chooser) {
    auto path = chooser.openSchemeFile(schemeFileMessage());
    if (!path) {
        return;
    }
    auto scheme = store_.importScheme(*path);
    if (!scheme) {
        setImportFailed(true);
        return;
    }
    // The query and filter are reset so the imported scheme is sure to be in the visible list.
    query_.clear();
    filter_ = Filter::all;
    selection_ = scheme->name;
    changed();
    preview();
}

namespace SchemeExport {

std::string suggestedFileName(const TerminalScheme& scheme, SchemeFormat format) {
    std::string_view extension = SchemeFormats::fileExtension(format);
    // A format with no extension gives the bare scheme name, with no dot.
    return extension.empty() ? scheme.name : scheme.name + "." + std::string(extension);
}

Result exportScheme(const TerminalScheme& scheme, SchemeFormat format, SchemeFileChooser& chooser) {
    auto path = chooser.saveSchemeFile(suggestedFileName(scheme, format));
    // An empty path is treated the same as a cancelled dialog.
    if (!path || path->empty()) {
        return Result::cancelled;
    }
    std::string bytes = SchemeFormats::exportColors(format, scheme.colors(), scheme.name);
    // Empty export output counts as a failure, and nothing is written.
    if (bytes.empty()) {
        return Result::failed;
    }
    // A theme file is for other programs and people to read, not a private store file.
    return platform::writeFileAtomically(*path, bytes, 0644) ? Result::written : Result::failed;
}

} // namespace SchemeExport

} // namespace welmo
