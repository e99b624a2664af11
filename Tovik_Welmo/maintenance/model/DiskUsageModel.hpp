#pragma once
// The disk-usage window's state: the volumes offered, the volume shown with its report, the running
// scan with its progress line, the tab and folder the owner looks at, folders being counted and big
// files moved to the Trash. Scans run on a background thread and are finished on the main queue,
// where the model lives; a newer scan drops the result of an older one by the identity of its
// progress object.

#include "Tovik_Welmo/maintenance/model/MaintenanceWindows.hpp"
#include "Tovik_Welmo/shell/model/WayBack.hpp"
#include "core/common/Date.hpp"
#include "core/common/Scheduler.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/disk/DiskUsage.hpp"
#include "core/store/WelmoStore.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

inline constexpr double kDiskScanBudget = 600;
inline constexpr double kDiskReportReuse = 600;
inline constexpr Scheduler::Duration kDiskProgressTick{400};
inline constexpr size_t kMergedBigFiles = 60;
inline constexpr size_t kMergedAdvice = 30;

struct DiskUsageServices {
    std::function<std::vector<DiskUsage::Volume>()> volumes;
    std::function<bool()> hasFullDiskAccess;
    std::function<bool()> userFoldersAllowed;
    std::function<std::string()> home;
    // A scan of the volume (no path) or of one folder within the budget; blocks.
    std::function<DiskUsage::Report(const std::optional<std::string>& path, const DiskUsage::Volume& volume,
                                    const DiskUsage::Access& access, DiskUsage::Progress& progress,
                                    const std::string& home)>
        scan;
    std::function<void(std::function<void()>)> background;
    // Asks that work to stop and waits for it; the model's last step.
    std::function<void()> stopBackground;
    std::function<welmo::Date()> now;
    // True when the item went into the Trash.
    std::function<bool(const std::string& path)> moveToTrash;
    // The item shown selected in a file-manager window; false when nothing could show it.
    std::function<bool(const std::string& path)> reveal;
    // Whether this desktop has a handler for an address of this kind, and handing it over.
    std::function<bool(const std::string& url)> canOpen;
    std::function<bool(const std::string& url)> open;
    std::function<void()> beep;
    std::function<void(const WelmoStore::Action&)> appendAction;

    // The disk engine with the budget of 600 s, the platform's Trash, file manager and beep, the
    // store's consent and log, threads the model stops as it goes.
    static DiskUsageServices application();
};

class DiskUsageModel {
  public:
    enum class Tab { advice, folders, files };

    // What changed, for a view that redraws only the parts that show it.
    enum Change : unsigned {
        volumesChanged = 1u << 0,
        volumePathChanged = 1u << 1,
        reportChanged = 1u << 2,
        scanningChanged = 1u << 3,
        progressTextChanged = 1u << 4,
        tabChanged = 1u << 5,
        folderChanged = 1u << 6,
        countingChanged = 1u << 7,
        trashedChanged = 1u << 8,
        revealFailedChanged = 1u << 9,
    };

    DiskUsageModel(DiskUsageServices services, Scheduler& mainQueue);
    ~DiskUsageModel();
    DiskUsageModel(const DiskUsageModel&) = delete;
    DiskUsageModel& operator=(const DiskUsageModel&) = delete;

    const std::vector<DiskUsage::Volume>& volumes() const { return volumes_; }
    const std::string& volumePath() const { return volumePath_; }
    const std::optional<DiskUsage::Report>& report() const { return report_; }
    bool scanning() const { return scanning_; }
    const std::string& progressText() const { return progressText_; }
    Tab tab() const { return tab_; }
    const std::optional<std::string>& folder() const { return folder_; }
    const std::set<std::string>& counting() const { return counting_; }
    const std::set<std::string>& trashed() const { return trashed_; }
    // The item the file manager could not be asked to show, until a show succeeds.
    const std::optional<std::string>& revealFailed() const { return revealFailed_; }
    // The current scan's progress object; the stop button cancels it.
    const std::shared_ptr<DiskUsage::Progress>& progress() const { return progress_; }
    const std::map<std::string, DiskUsage::Report>& reports() const { return reports_; }
    const std::set<std::string>& allowed() const { return allowed_; }
    const std::string& home() const { return home_; }

    // Set by the view.
    void setTab(Tab tab);
    void setFolder(const std::optional<std::string>& folder);

    // The window's show: the volumes again, then the given volume, else the one shown, else the
    // first; the windows an advice opens.
    void start(const std::optional<std::string>& volumePath);
    void setWindows(std::weak_ptr<MaintenanceWindows> windows) { windows_ = std::move(windows); }
    // Shows a volume from a report younger than 600 s, else by a scan.
    void select(const std::string& volumePath);
    void scan();
    // The stop button and the window's closing.
    void stop();
    // Counts one folder the scan did not enter and merges it into the report.
    void count(const std::string& path);
    void perform(const DiskUsage::Action& action);
    // Whether an advice's button can do anything on this desktop.
    bool canPerform(const DiskUsage::Action& action) const;
    void reveal(const std::string& path);
    void trash(const DiskUsage::BigFile& file);
    // Fills the model for a picture; no scan starts.
    void preset(DiskUsage::Report report, std::vector<DiskUsage::Volume> volumes, Tab tab);
    // Fills the scan state for a picture: scanning with the given line.
    void presetScanning(std::vector<DiskUsage::Volume> volumes, std::string volumePath,
                        std::string progressText);

    // Called after every change of a published field, with what changed.
    void setObserver(std::function<void(unsigned)> observer) { observer_ = std::move(observer); }
    const std::function<void(unsigned)>& observer() const { return observer_; }
    // Called after a scan result has been applied.
    std::function<void()> onChange = [] {};

  private:
    void changed(unsigned what);
    void tick();
    void finish(const std::shared_ptr<DiskUsage::Progress>& progress, const std::string& volumePath,
                DiskUsage::Report report);
    void merge(const std::string& path, DiskUsage::Report copy, DiskUsage::Report folder);
    DiskUsage::Access access() const;

    DiskUsageServices services_;
    Scheduler& mainQueue_;
    std::string home_;
    std::vector<DiskUsage::Volume> volumes_;
    std::string volumePath_ = "/";
    std::optional<DiskUsage::Report> report_;
    bool scanning_ = false;
    std::string progressText_;
    Tab tab_ = Tab::advice;
    std::optional<std::string> folder_;
    std::set<std::string> counting_;
    std::set<std::string> trashed_;
    std::optional<std::string> revealFailed_;
    std::shared_ptr<DiskUsage::Progress> progress_ = std::make_shared<DiskUsage::Progress>();
    std::unique_ptr<Scheduler::Timer> timer_;
    std::map<std::string, DiskUsage::Report> reports_;
    std::set<std::string> allowed_;
    std::weak_ptr<MaintenanceWindows> windows_;
    std::function<void(unsigned)> observer_;
    WayBackOwner back_;
};

// The tab's raw text, and the tab of a raw text (nothing for any other text).
std::string_view rawValue(DiskUsageModel::Tab tab);
std::optional<DiskUsageModel::Tab> diskUsageTab(std::string_view raw);

// A text that reads as an address: a scheme (a letter, then letters, digits, "+", "-" or ".") and
// ":", followed by no space or control character.
bool looksLikeURL(std::string_view text);

} // namespace welmo
