#include "Tovik_Welmo/requests/model/LowDisk.hpp"

#include "Tovik_Welmo/maintenance/model/BackgroundThreads.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/disk/PathKinds.hpp"
#include "platform/Sound.hpp"

#include <cstdio>
#include <limits>
#include <stop_token>

namespace welmo {

// Turns the setting into a byte limit, wires the default services, and runs the controller. The
// controller decides on each sample whether to hide, keep, refresh or show the panel. It keeps the
// panel's model, which is announced through changed(), and runs a quick scan on a background
// thread. The scan result comes back to the main queue through the way-back channel, which the
// destructor closes.
int64_t lowDiskLimit(int64_t settingGB) {
    if (settingGB <= 0) {
        settingGB = kDefaultLowDiskGB;
    }
    // kLargest is (INT64_MAX − 2 GiB) / 1 GiB, rounded down, so `limit + kLowDiskMargin` in
    // update() cannot overflow. A setting of 15 gives 15 × 2^30 bytes.
    constexpr int64_t kLargest = (std::numeric_limits<int64_t>::max() - kLowDiskMargin) / kGiBBytes;
    return std::min(settingGB, kLargest) * kGiBBytes;
}

LowDiskServices LowDiskServices::application(std::function<int64_t()> lowDiskGB) {
    LowDiskServices s;
    s.now = [] { return welmo::Clock::now(); };
    s.lowDiskGB = std::move(lowDiskGB);
    s.freeChange = [](const std::string& path, int64_t free, welmo::Date now) {
        return DiskHistory::freeChange(path, free, now, kLowDiskChangeDays);
    };
    s.appendAction = [](const WelmoStore::Action& action) { WelmoStore::appendAction(action); };
    s.quickScan = [] {
        DiskUsage::Access access;
        access.fullDiskAccess = DiskUsage::hasFullDiskAccess();
        access.userFolders = WelmoStore::userFoldersAllowed();
        DiskUsage::Progress progress;
        // When the background threads are asked to stop, the scan's progress is cancelled, so the
        // scan ends early instead of running out its 300-second budget.
        std::stop_callback ending(BackgroundThreads::stopToken(), [&progress] { progress.cancel(); });
        return DiskUsage::scan(std::nullopt, std::nullopt, access, progress, DiskUsage::homePath(),
                               kLowDiskScanBudget);
    };
    useBackgroundThreads(s);
    return s;
}

LowDiskController::LowDiskController(LowDiskServices services, Executor& mainQueue)
    : services_(std::move(services)), back_(mainQueue) {}

LowDiskController::~LowDiskController() {
    // The way back is closed first, so a result a scan still posts is dropped instead of reaching
    // a destroyed controller. stopBackground then waits for that work.
    back_.way()->close();
    if (services_.stopBackground) {
        services_.stopBackground();
    }
}

void LowDiskController::update(const SystemMetrics& metrics) {
    auto volume = metrics.startupVolume();
    if (!volume) {
        return;
    }
    const int64_t free = volume->freeBytes;
    // Without a lowDiskGB hook the setting reads as 0, which means the default 15 GiB.
    const int64_t limit = lowDiskLimit(services_.lowDiskGB ? services_.lowDiskGB() : 0);
    const welmo::Date now = services_.now();

    // This is the recovery band. With the default limit, the state resets only at 17 GiB free or
    // more; between 15 and 17 GiB the early return below leaves everything as it is.
    if (free >= limit + kLowDiskMargin) {
        shownAt_.reset();
        shownCritical_ = false;
        if (panel_ && panel_->visible()) {
            panel_->hide();
        }
        return;
    }
    if (free >= limit) {
        // Small swings around the limit neither show the panel again nor reset the state.
        return;
    }
    const bool critical = free < kLowDiskCritical;
    // The panel shows when it has never shown in this episode, when more than 21600 s have passed
    // since it last showed, or when free space first turns critical. shownCritical_ resets only on
    // recovery, so later critical samples wait for the six hours.
    bool showNow =
        !shownAt_ || welmo::secondsBetween(*shownAt_, now) > kLowDiskReshow || (critical && !shownCritical_);
    if (!showNow) {
        // When the panel is not shown again, its figures are still updated while it is open; no
        // new scan starts.
        if (panel_ && panel_->visible()) {
            refresh(*volume, now);
        }
        return;
    }
    shownAt_ = now;
    shownCritical_ = critical;
    refresh(*volume, now);
    // Old scan results are cleared before showing, so the panel never lists folders from an
    // earlier episode.
    model_.recent.clear();
    model_.scanned = false;
    changed();
    show();
    platform::sound()->play("Funk");
    char detail[64];
    // The log detail uses GiB with one decimal, for example "9.6 GB free".
    std::snprintf(detail, sizeof detail, "%.1f GB free", double(free) / double(kGiBBytes));
    services_.appendAction({now, "welmo", "disk_low", 0, volume->name, detail});
    startQuickScan();
}

void LowDiskController::show() {
    if (panel_) {
        panel_->show();
    }
}

void LowDiskController::hide() {
    if (panel_) {
        panel_->hide();
    }
}

void LowDiskController::refresh(const SystemMetrics::Volume& volume, welmo::Date now) {
    model_.free = volume.freeBytes;
    model_.total = volume.totalBytes;
    model_.change =
        services_.freeChange ? services_.freeChange(volume.path, volume.freeBytes, now) : std::nullopt;
    changed();
}

void LowDiskController::startQuickScan() {
    // Only one scan runs at a time; a reshow during a scan keeps that scan.
    if (model_.scanning || !services_.quickScan || !services_.background) {
        return;
    }
    model_.scanning = true;
    changed();
    // The scan function and the way are copied into the job, so the background thread touches no
    // member of the controller.
    services_.background([this, way = back_.way(), scan = services_.quickScan] {
        auto report = std::make_shared<DiskUsage::Report>(scan());
        way->post([this, way, report] {
            if (!way->open()) {
                return;
            }
            model_.scanning = false;
            model_.scanned = true;
            // At most kLowDiskRecent (5) entries are kept, in the report's order.
            model_.recent.assign(report->recent.begin(),
                                 report->recent.begin() + std::min(report->recent.size(), kLowDiskRecent));
            model_.recentSince = report->recentSince;
            int64_t safe = 0;
            // Only safe advice with positive bytes counts. An entry that would push the sum past
            // INT64_MAX is skipped rather than wrapped.
            for (const auto& advice : report->advice) {
                if (advice.kind.safety == DiskUsage::Safety::safe && advice.bytes > 0 &&
                    safe <= std::numeric_limits<int64_t>::max() - advice.bytes) {
                    safe += advice.bytes;
                }
            }
            model_.safeBytes = safe;
            changed();
            if (panel_) {
                // The content has grown, so the panel is fitted and placed again.
                panel_->place();
            }
        });
    });
}

void LowDiskController::changed() {
    // Without a panel, changes stay in the model only.
    if (panel_) {
        panel_->modelChanged();
    }
}

} // namespace welmo
