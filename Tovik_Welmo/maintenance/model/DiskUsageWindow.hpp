#pragma once
// The disk-usage window's owner and what its view shows: the volume bar with its legend, the scan's
// status row, the advice list, the folder browser and the big files. The controller makes the
// window on the first show and keeps it; closing the window stops a running scan. Every text, rule
// and number the view draws is worked out here from the model, without a display.

#include "Tovik_Welmo/maintenance/model/DiskUsageModel.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

inline constexpr int kDiskUsageWidth = 640;
inline constexpr int kDiskTabHeight = 430;
inline constexpr double kShareBarWidth = 80;

// The window as the controller drives it.
class DiskUsageWindowFrame {
  public:
    virtual ~DiskUsageWindowFrame() = default;
    // Activates the application and brings the window to the front, focused.
    virtual void bringToFront() = 0;
    virtual void close() = 0;
    virtual bool visible() const = 0;
};

class DiskUsageWindowController {
  public:
    using MakeFrame = std::function<std::unique_ptr<DiskUsageWindowFrame>(DiskUsageWindowController&)>;

    DiskUsageWindowController(DiskUsageServices services, Scheduler& mainQueue, MakeFrame makeFrame);
    DiskUsageWindowController(const DiskUsageWindowController&) = delete;
    DiskUsageWindowController& operator=(const DiskUsageWindowController&) = delete;

    DiskUsageModel& model() { return model_; }
    const DiskUsageModel& model() const { return model_; }

    // Opens the window (made and centred the first time) on a volume, or on the one it shows.
    void show(const std::optional<std::string>& volumePath, std::weak_ptr<MaintenanceWindows> windows);
    // The frame tells of its closing: a running scan stops.
    void windowWillClose();
    void closeWindow();
    bool visible() const { return frame_ && frame_->visible(); }

  private:
    DiskUsageModel model_;
    MakeFrame makeFrame_;
    std::unique_ptr<DiskUsageWindowFrame> frame_;
};

// ---- shared row parts

// The colours the windows give meanings to; the view maps them to the platform's tints.
enum class DiskTint { accent, green, orange, gray, blue, purple, teal, pink, secondary };

DiskTint safetyTint(DiskUsage::Safety safety);
std::string safetyLabel(DiskUsage::Safety safety);
std::string safetyNote(DiskUsage::Safety safety);
// The kind's what and how in the interface's language.
std::string kindWhat(const DiskUsage::Kind& kind, bool russian);
std::string kindHow(const DiskUsage::Kind& kind, bool russian);
// The title of a location: the names of the unreadable rest, the home folder and "/Applications", "~/…"
// below the home folder, else the path itself.
std::string pathTitle(const std::string& path, const std::string& name, const std::string& home);
// The title of a folder row: the three names, else the node's name.
std::string folderTitle(const DiskUsage::Node& node, const std::string& home);
// The button of an advice, or nothing for none.
std::optional<std::string> actionTitle(const DiskUsage::Action& action);
// The local time of day ("14:05") and the abbreviated date with it ("12 дек. 2026 г., 14:05").
std::string shortTime(welmo::Date date);
std::string dateWithTime(welmo::Date date);

// ---- volume bar

struct VolumeSegment {
    std::string name;
    int64_t bytes = 0;
    DiskTint tint = DiskTint::accent;
    bool operator==(const VolumeSegment&) const = default;
};

// The bar's segments for a volume: the used space alone before a report of that volume, else the
// first four top-level folders (not locked, not empty) and the rest.
std::vector<VolumeSegment> volumeSegments(const DiskUsage::Volume& volume,
                                          const std::optional<DiskUsage::Report>& report,
                                          const std::string& home);
// A segment's width on a bar of the given width: its share of the volume, at least 2 points.
double segmentWidth(double barWidth, int64_t bytes, int64_t totalBytes);

struct VolumeBarScreen {
    std::string name;
    std::optional<std::string> externalTag; // "внешний"
    std::string freeLine;                   // "свободно … из …"
    std::vector<VolumeSegment> segments;
    std::vector<std::string> segmentTooltips; // "name: size"
    std::vector<std::string> legend;          // "name size"
    std::optional<std::string> purgeable;     // "очищаемое …"
    std::string purgeableTooltip;
};
VolumeBarScreen volumeBarScreen(const DiskUsage::Volume& volume,
                                const std::optional<DiskUsage::Report>& report, const std::string& home);

// ---- status row and frame

struct DiskStatusScreen {
    enum class Kind { empty, scanning, report } kind = Kind::empty;
    std::string text;                      // the progress line, or "Посчитано за … с, 14:05"
    std::optional<std::string> incomplete; // "(не до конца)"
    std::string button;                    // "Остановить" or "Пересчитать"
    // Under a report, "Не удалось показать …": the last "Показать" found neither a file manager nor
    // an opener.
    std::optional<std::string> revealFailed;
};
DiskStatusScreen diskStatusScreen(const DiskUsageModel& model);

struct DiskFrameScreen {
    std::string windowTitle;
    std::string volumePickerLabel;
    bool volumePicker = false;                                       // two volumes or more
    std::vector<std::pair<std::string, std::string>> volumeSegments; // path, name
    std::optional<DiskUsage::Volume> shownVolume;
    std::vector<std::pair<DiskUsageModel::Tab, std::string>> tabs;
    std::string footer;
    std::string doneButton;
};
DiskFrameScreen diskFrameScreen(const DiskUsageModel& model);

// Why folders of the startup volume went uncounted, under the tabs. The link to the privacy
// settings shows only where such a settings page can be opened.
struct AccessBannerScreen {
    std::string text;
    std::optional<std::string> link; // "Дать полный доступ к диску…"
    DiskUsage::Action action;        // opens the settings page
};
inline constexpr const char* kFullDiskAccessURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
std::optional<AccessBannerScreen> accessBannerScreen(const DiskUsageModel& model);

// The node the folders tab shows: the model's folder in the report's tree, else the root.
const DiskUsage::Node* currentFolder(const DiskUsageModel& model);
// The parent of the node with `path` in the tree below `root`, or nothing.
const DiskUsage::Node* parentFolder(const DiskUsage::Node& root, const std::string& path);

// ---- advice list

struct AdviceRowScreen {
    std::string path;
    std::string title;
    std::string size; // "+…" for a recent change
    std::string what;
    std::string how;
    DiskTint tint = DiskTint::gray;
    std::optional<std::string> button;
    DiskUsage::Action action;
};

struct AdviceGroupScreen {
    DiskUsage::Safety safety = DiskUsage::Safety::safe;
    DiskTint tint = DiskTint::green;
    std::string label;
    std::string note;
    std::string total;
    std::vector<AdviceRowScreen> rows;
};

struct AdviceScreen {
    std::optional<std::string> recentTitle; // present when anything grew
    std::vector<AdviceRowScreen> recent;
    std::vector<AdviceGroupScreen> groups; // only the groups that have rows
    std::optional<std::string> emptyNote;
};
AdviceScreen adviceScreen(const DiskUsageModel& model, bool russian);

// ---- folder browser

struct FolderRowScreen {
    std::string path;
    std::string title;
    std::string what;
    std::string dotTooltip; // "what — how"
    DiskTint tint = DiskTint::gray;
    bool computerIcon = false; // the unreadable rest
    enum class Right { share, counting, countButton, needsAccess } right = Right::share;
    double shareWidth = 0; // of 80 points
    std::string size;
    std::string countButton;   // "Посчитать"
    std::string countTooltip;  // "Посчитать размер этой папки"
    std::string needsAccess;   // "нечитаемая": a folder this account may not read
    bool enters = false;       // chevron, and the double click goes in
    bool revealEnabled = true; // when it does not enter
    std::string revealTooltip; // "Показать в папке"
};

struct FolderBrowserScreen {
    bool back = false;
    std::string title;
    std::string size;
    std::vector<FolderRowScreen> rows;
    std::optional<std::string> emptyNote;
};
FolderBrowserScreen folderBrowserScreen(const DiskUsageModel& model, bool russian);
// Where the back button leads: the parent's path, or nothing (the model's folder then goes).
std::optional<std::string> backTarget(const DiskUsageModel& model);

// ---- big files

struct BigFileRowScreen {
    DiskUsage::BigFile file;
    std::string name;
    std::string folder;
    std::optional<std::string> modified;
    std::string size;
    DiskTint tint = DiskTint::gray;
    std::string dotTooltip;
    bool trashEnabled = true;
    std::string revealTooltip; // "Показать в папке"
    std::string trashTooltip;  // "В Корзину"
};

struct BigFilesScreen {
    std::vector<BigFileRowScreen> rows;
    std::optional<std::string> emptyNote;
};
BigFilesScreen bigFilesScreen(const DiskUsageModel& model, bool russian);

} // namespace welmo
