#pragma once
// The low-disk check: after every sample it watches the startup volume's free space, and when it
// falls below the owner's limit it shows the panel once, plays the warning sound, logs the event and
// starts a quick scan for what grew. It shows again after six hours, or when the free space turns
// critical, and resets only once the space is back above the limit with a margin.

#include "Tovik_Welmo/shell/model/MonitorServices.hpp"
#include "Tovik_Welmo/shell/model/WayBack.hpp"
#include "core/common/Date.hpp"
#include "core/common/Executor.hpp"
#include "core/disk/DiskHistory.hpp"
#include "core/disk/DiskUsage.hpp"
#include "core/store/WelmoStore.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

inline constexpr int64_t kGiBBytes = int64_t(1) << 30;
inline constexpr int64_t kDefaultLowDiskGB = 15;
inline constexpr int64_t kLowDiskMargin = 2 * kGiBBytes;
inline constexpr int64_t kLowDiskCritical = 5 * kGiBBytes;
inline constexpr double kLowDiskReshow = 21600;
inline constexpr double kLowDiskChangeDays = 7;
inline constexpr double kLowDiskScanBudget = 300;
inline constexpr size_t kLowDiskRecent = 5;

// The limit in bytes for the "lowDiskGB" setting, the one definition the low-disk check and the
// quit suggestion share: a count that is not positive means 15; a count so large that the limit
// plus the recovery margin would not fit 64 bits is held at the largest that does.
int64_t lowDiskLimit(int64_t settingGB);

// What the panel shows; every change is announced to the panel.
struct LowDiskModel {
    int64_t free = 0;
    int64_t total = 0;
    std::optional<DiskHistory::FreeChange> change;
    std::vector<DiskUsage::Change> recent;
    std::optional<welmo::Date> recentSince;
    int64_t safeBytes = 0;
    bool scanning = false;
    bool scanned = false;
};

// The panel window as the check drives it.
class LowDiskPanel {
  public:
    virtual ~LowDiskPanel() = default;
    // Creates the panel when needed, fits and places it, and brings it to the front.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool visible() const = 0;
    // Fits the panel to its content again and puts it back in the top right.
    virtual void place() = 0;
    virtual void modelChanged() = 0;
};

struct LowDiskServices {
    std::function<welmo::Date()> now;
    // The "lowDiskGB" setting as stored, 0 when absent.
    std::function<int64_t()> lowDiskGB;
    std::function<std::optional<DiskHistory::FreeChange>(const std::string& path, int64_t free,
                                                         welmo::Date now)>
        freeChange;
    std::function<void(const WelmoStore::Action&)> appendAction;
    // The quick scan of the home folder; it blocks for up to its budget.
    std::function<DiskUsage::Report()> quickScan;
    // Runs work on a background thread.
    std::function<void(std::function<void()>)> background;
    // Asks that work to stop and waits for it; the controller's last step.
    std::function<void()> stopBackground;

    // The store's history and log, the default scan, threads the controller stops as it goes.
    static LowDiskServices application(std::function<int64_t()> lowDiskGB);
};

class LowDiskController final : public LowDiskCheck {
  public:
    LowDiskController(LowDiskServices services, Executor& mainQueue);
    ~LowDiskController() override;

    void update(const SystemMetrics& metrics) override;
    // The view's panel; none shows nothing.
    void setPanel(LowDiskPanel* panel) { panel_ = panel; }
    void show();
    void hide();

    const LowDiskModel& model() const { return model_; }
    std::optional<welmo::Date> shownAt() const { return shownAt_; }
    bool shownCritical() const { return shownCritical_; }

  private:
    void refresh(const SystemMetrics::Volume& volume, welmo::Date now);
    void startQuickScan();
    void changed();

    LowDiskServices services_;
    LowDiskPanel* panel_ = nullptr;
    LowDiskModel model_;
    std::optional<welmo::Date> shownAt_;
    bool shownCritical_ = false;
    WayBackOwner back_;
};

} // namespace welmo
