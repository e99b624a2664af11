/*
 * Builds the My Macs window's sidebar rows, picks the detail page for a selection, builds this
 * Mac's status from the latest snapshot, and runs a local stop. Selections are the id strings
 * "all", "this" or a peer's id.
 */
#include "Tovik_Welmo/macs/model/MyMacsWindowModel.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/ShownName.hpp"
#include "Tovik_Welmo/macs/model/MacCards.hpp"
#include "term/gateway/RemoteStatusSummary.hpp"

namespace welmo::MyMacsWindowModel {

std::vector<MacRow> macRows(const std::string& localName, const std::optional<RemoteStatus>& local,
                            const std::vector<std::shared_ptr<MacPeer>>& peers) {
    std::vector<MacRow> rows;
    // This Mac always comes first, with its level only when a local status exists.
    rows.push_back({shownName(localName), localized("этот компьютер"),
                    local ? std::optional<std::string>(local->level) : std::nullopt, thisSelection});
    for (const auto& peer : peers) {
        // `shownStatus` drops the status unless the peer is connected, so a disconnected peer gets
        // a gray dot.
        auto status = shownStatus(*peer);
        rows.push_back({shownName(peer->paired().macName), linkText(*peer),
                        status ? std::optional<std::string>(status->level) : std::nullopt, peer->id()});
    }
    return rows;
}

Detail detailFor(const std::optional<std::string>& selection,
                 const std::vector<std::shared_ptr<MacPeer>>& peers) {
    // No selection and "all" both go to the overview. An id whose peer is gone, for example after
    // removal, falls through to `chooseMac`.
    if (!selection || *selection == allSelection) {
        return {Page::allMacs, nullptr};
    }
    if (*selection == thisSelection) {
        return {Page::thisMac, nullptr};
    }
    for (const auto& peer : peers) {
        if (peer->id() == *selection) {
            return {Page::peer, peer};
        }
    }
    return {Page::chooseMac, nullptr};
}

std::optional<RemoteStatus> localStatus(const std::optional<WelmoSnapshot>& snapshot,
                                        const std::string& macName) {
    if (!snapshot) {
        return std::nullopt;
    }
    return remoteStatus(*snapshot, macName);
}

void stopOnThisMac(const RemoteTask& task, const LocalStop& local) {
    // Only a refused stop beeps; the sample runs either way, so the detail shows the new state.
    if (!local.stop(task.pid)) {
        local.beep();
    }
    local.sample();
}

std::function<bool(int32_t pid)> ownerStop(OwnerStopServices services) {
    // The services move into the closure, and only the stop's `ok` flag is returned.
    return [services = std::move(services)](int32_t pid) { return stopForOwner(pid, services).ok; };
}

std::string windowTitle() {
    return localized("Мои компьютеры");
}
std::string allMacs() {
    return localized("Все компьютеры");
}
std::string macSection() {
    return localized("Компьютеры");
}
std::string addMac() {
    return localized("Добавить компьютер…");
}
std::string forgetMac() {
    return localized("Забыть этот компьютер");
}

} // namespace welmo::MyMacsWindowModel
