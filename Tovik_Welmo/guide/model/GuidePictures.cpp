/*
 * Supplies what the guide-picture run needs besides the views themselves. It checks that the
 * output folder is a real, writable directory. It lists the picture files in drawing order. It
 * provides a settings layer that keeps the run's writes away from the owner's stored settings. It
 * holds fixed demonstration data: request reasons, a partial uninstall, an application update, a
 * low disk and five fan states. chooseUninstall picks which program the uninstall pictures use, by
 * calling a caller-supplied leftover lookup.
 */
#include "Tovik_Welmo/guide/model/GuidePictures.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/ShownName.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo::GuidePictures {

std::optional<std::string> outputFolderProblem(const std::string& folder) {
    if (folder.empty()) {
        return std::string("no folder given for the pictures");
    }
    const std::string shown = "\"" + shownName(folder) + "\"";
    struct stat st {};
    // lstat inspects the link itself rather than its target, so a symbolic link is caught by the
    // next test instead of being followed.
    if (::lstat(folder.c_str(), &st) != 0) {
        return shown + ": " + std::strerror(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        return shown + " is a symbolic link; give the folder it points to";
    }
    if (!S_ISDIR(st.st_mode)) {
        return shown + " is not a folder";
    }
    // Writing new files into a directory needs both write and search permission on it, hence W_OK
    // together with X_OK. The errno text explains a refusal.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return shown + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

const std::vector<std::string>& files() {
    static const std::vector<std::string> all{
        "menu.png",
        "menu-system.png",
        "menu-apps.png",
        "menu-log.png",
        "menu-dials.png",
        "menu-charts.png",
        "menubar.png",
        "menubar-traffic-numbers.png",
        "menubar-traffic-bars.png",
        "menubar-separate.png",
        "panel.png",
        "cleanup.png",
        "cleanup-ai.png",
        "uninstall.png",
        "uninstall-ai.png",
        "uninstall-now.png",
        "uninstall-failed.png",
        "updates.png",
        "menu-update.png",
        "widget-small.png",
        "widget-medium.png",
        "widget-large.png",
        "disk-advice.png",
        "disk-folders.png",
        "lowdisk.png",
        "fans-off.png",
        "fans-approve.png",
        "fans-ready.png",
        "fans-boost.png",
        "fans-unavailable.png",
    };
    return all;
}

std::optional<std::string> RunDefaults::read(const std::string& key) const {
    // A key the run has changed is answered from `changed_`. If that entry holds no value, the key
    // was removed, and the owner's value stays hidden instead of showing through.
    if (auto it = changed_.find(key); it != changed_.end()) {
        return it->second;
    }
    return owner_.read(key);
}

void RunDefaults::write(const std::string& key, const std::string& value) {
    changed_[key] = value;
}

void RunDefaults::remove(const std::string& key) {
    // Removal is recorded as an empty entry rather than erased, so later reads return none instead
    // of falling back to the owner's store.
    changed_[key] = std::nullopt;
}

std::string cleanupReason() {
    return localized("Для сборки нужно ~20 ГБ, на диске мало места.");
}

std::string uninstallReason() {
    return localized("Не открывалась несколько месяцев и занимает много места.");
}

// A list with fewer than two ids is returned whole, and an empty list gives an empty result.
std::vector<std::string> requestedItems(const std::vector<std::string>& recommendedInOrder) {
    std::vector<std::string> out;
    for (const auto& id : recommendedInOrder) {
        if (out.size() == 2) {
            break;
        }
        out.push_back(id);
    }
    return out;
}

std::optional<UninstallChoice>
chooseUninstall(const std::vector<Uninstall::App>& apps,
                const std::function<std::vector<Uninstall::Leftover>(const Uninstall::App&)>& leftoversOf) {
    std::vector<UninstallChoice> candidates;
    for (const auto& app : apps) {
        // The limit counts only accepted candidates. Running programs are skipped without using up
        // one of the fifteen places.
        if (candidates.size() == kMostCandidates) {
            break;
        }
        if (!app.running) {
            // The leftover lookup runs once per candidate, here, so the choice below compares
            // results already gathered.
            candidates.push_back({app, leftoversOf(app)});
        }
    }
    if (candidates.empty()) {
        return std::nullopt;
    }
    for (const auto& c : candidates) {
        // With the demonstration programs, "Sketcher" has four leftovers and wins, even though it
        // is not the only candidate.
        if (c.leftovers.size() >= 3) {
            return c;
        }
    }
    return candidates.front();
}

std::vector<Uninstall::Failure> demoFailures(const std::string& home) {
    using Kind = Uninstall::Failure::Kind;
    // The paths are built from `home`, so they sit under whatever home folder the pictures use.
    return {
        {home + "/.var/app/com.example.Cleaner", "", Kind::protected_, "Cleaner"},
        {home + "/.local/share/cleaner-sync", "", Kind::protected_, "Cleaner"},
    };
}

std::string demoFailureMessage() {
    // The file count, size and failure count are fixed text rather than derived from demoFailures.
    // Only the unit and the surrounding words are localized.
    const std::string first = localized("«") + "Cleaner" + localized("» удалена вместе с файлами: ") + "20" +
                              localized(". Освобождено ") + "486" + " " + unitMB() + localized(".");
    const std::string second = localized("Не удалось удалить: ") + "2" + localized(" — ниже, что и почему.");
    return first + " " + second;
}

AppUpdates::Report withoutOwnFailure(AppUpdates::Report report) {
    // std::erase removes every entry equal to the application's own name, leaving the other failed
    // checks in place.
    std::erase(report.failed, std::string("Tovik Welmo"));
    return report;
}

SelfUpdate::Release demoRelease() {
    // Never fetched: the picture only offers it. A reserved name, so nothing could answer for it.
    return {"1.9", "40", "https://downloads.invalid/apps/welmo/Tovik-Welmo-1.9.dmg", std::string(64, '0'),
            std::nullopt};
}

LowDiskModel demoLowDisk(const DiskUsage::Report& sample, welmo::Date now) {
    constexpr int64_t GiB = int64_t(1) << 30;
    LowDiskModel m;
    m.free = 9 * GiB;
    m.total = sample.volume.totalBytes;
    // 604,800 seconds is seven days. The free space is recorded as 21 GiB lower than at that
    // point.
    m.change = DiskHistory::FreeChange{-21 * GiB, now - std::chrono::seconds(604800)};
    m.recent = sample.recent;
    // Only advice marked safe adds to safeBytes. Other advice still appears in the sample report
    // but not in this total.
    for (const auto& a : sample.advice) {
        if (a.kind.safety == DiskUsage::Safety::safe) {
            m.safeBytes += a.bytes;
        }
    }
    m.scanned = true;
    return m;
}

std::vector<FanPicture> fanPictures() {
    using Helper = FanController::HelperState;
    using Case = Helper::Case;
    // These resting fans repeat the snapshot's two fans: the same ids, speeds and limits, not
    // under manual control.
    const std::vector<FanInfo> still{{0, 2400, 1200, 5700, std::nullopt, false},
                                     {1, 2500, 1200, 5900, std::nullopt, false}};
    // In the boost state, both fans run at 4000 rpm and are marked manual.
    const std::vector<FanInfo> boosted{{0, 4000, 1200, 5700, 4000.0, true},
                                       {1, 4000, 1200, 5900, 4000.0, true}};
    // Five states in the same order as the fan file names in files(). The last state carries a
    // localized message for the helper that does not answer.
    return {
        {"fans-off.png", Helper{Case::notInstalled, {}}, FanPreset::automatic, still},
        {"fans-approve.png", Helper{Case::needsApproval, {}}, FanPreset::automatic, still},
        {"fans-ready.png", Helper{Case::ready, {}}, FanPreset::automatic, still},
        {"fans-boost.png", Helper{Case::ready, {}}, FanPreset::boost, boosted},
        {"fans-unavailable.png", Helper::unavailable(localized("Помощник вентиляторов не отвечает")),
         FanPreset::automatic, still},
    };
}

// Each widget family is paired with a fixed width and height. The small family is square, the
// medium one shares its height, and the large one shares the medium one's width.
const std::vector<WidgetPicture>& widgetPictures() {
    static const std::vector<WidgetPicture> all{
        {"widget-small.png", WidgetFamily::small, 170, 170},
        {"widget-medium.png", WidgetFamily::medium, 364, 170},
        {"widget-large.png", WidgetFamily::large, 364, 382},
    };
    return all;
}

} // namespace welmo::GuidePictures
