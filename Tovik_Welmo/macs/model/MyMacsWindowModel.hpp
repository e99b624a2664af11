#pragma once
// The My Macs window's rules: the sidebar's rows ("Все Mac", this Mac, every paired Mac with the dot
// of its level), which page the detail column shows for a selection, and this Mac's own status,
// built from the latest sample with the same builder that answers other Macs.

#include "RemoteCore/MacPeer.hpp"
#include "RemoteCore/RemoteOp.hpp"
#include "Tovik_Welmo/requests/model/OwnerStop.hpp"
#include "core/monitor/WelmoSnapshot.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

namespace MyMacsWindowModel {

inline constexpr const char* allSelection = "all";
inline constexpr const char* thisSelection = "this";

// One Mac row of the sidebar; `selection` is what choosing it selects.
struct MacRow {
    std::string name;
    std::string subtitle;
    std::optional<std::string> level; // none: a gray dot
    std::string selection;
    bool operator==(const MacRow&) const = default;
};

// This Mac first, then the paired Macs in list order. A paired Mac has a level only while it is
// connected and holds a status.
std::vector<MacRow> macRows(const std::string& localName, const std::optional<RemoteStatus>& local,
                            const std::vector<std::shared_ptr<MacPeer>>& peers);

enum class Page { allMacs, thisMac, peer, chooseMac };
struct Detail {
    Page page = Page::allMacs;
    std::shared_ptr<MacPeer> peer; // the first with the selected id
};
Detail detailFor(const std::optional<std::string>& selection,
                 const std::vector<std::shared_ptr<MacPeer>>& peers);

// None before the first sample.
std::optional<RemoteStatus> localStatus(const std::optional<WelmoSnapshot>& snapshot,
                                        const std::string& macName);

// A stop on this Mac: the AI process control's answer, one beep when it refused or the process
// stayed, and a fresh sample in every case so the detail shows the new state at once.
struct LocalStop {
    std::function<bool(int32_t pid)> stop; // true: stopped
    std::function<void()> beep;
    std::function<void()> sample;
};
void stopOnThisMac(const RemoteTask& task, const LocalStop& local);
// The stop of LocalStop: the same owner's stop as the menu panel's, the task's descendants with it.
std::function<bool(int32_t pid)> ownerStop(OwnerStopServices services);

// Texts of the window.
std::string windowTitle();
std::string allMacs();
std::string macSection();
std::string addMac();
std::string forgetMac();

} // namespace MyMacsWindowModel

} // namespace welmo
