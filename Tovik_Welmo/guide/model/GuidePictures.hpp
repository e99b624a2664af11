#pragma once
// What the guide's pictures show besides the views themselves: their file names in the order they
// are drawn, the owner's settings kept out of the run, the program chosen for the uninstall
// pictures and the fixed demonstration values (a request's reasons, a partial uninstall, an update
// of the application, a low disk, the fans).

#include "Tovik_Welmo/fan/model/FanController.hpp"
#include "Tovik_Welmo/requests/model/LowDisk.hpp"
#include "Tovik_Welmo/widget/model/LoadWidgetModel.hpp"
#include "core/apps/AppUpdatesRecords.hpp"
#include "core/apps/SelfUpdate.hpp"
#include "core/apps/UninstallRecords.hpp"
#include "core/disk/DiskUsage.hpp"
#include "core/fan/FanPreset.hpp"
#include "core/monitor/FanInfo.hpp"
#include "platform/UserDefaults.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace welmo::GuidePictures {

// The thirty pictures, in the order they are drawn.
const std::vector<std::string>& files();

// Why the pictures cannot go into `folder`, for an "error: …" line; none for a folder the process may
// write into. A symbolic link is refused rather than followed elsewhere, and so is anything that is
// not a folder: the run never writes over a file the owner named by mistake.
std::optional<std::string> outputFolderProblem(const std::string& folder);

// The owner's settings as the views of the run see them: reads fall through to the owner's store
// until the run writes a key; writes and removals stay here. Whatever the run changes, and however
// it ends, the owner's store is never written.
class RunDefaults final : public platform::UserDefaults {
  public:
    explicit RunDefaults(const platform::UserDefaults& owner) : owner_(owner) {}
    std::optional<std::string> read(const std::string& key) const override;
    void write(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

  private:
    const platform::UserDefaults& owner_;
    std::map<std::string, std::optional<std::string>> changed_;
};

// The request reasons the cleanup and uninstall pictures show.
std::string cleanupReason();
std::string uninstallReason();

// The first two recommended items, in list order.
std::vector<std::string> requestedItems(const std::vector<std::string>& recommendedInOrder);

struct UninstallChoice {
    Uninstall::App app;
    std::vector<Uninstall::Leftover> leftovers;
};
inline constexpr size_t kMostCandidates = 15;
// The first of the first fifteen programs that do not run with at least three leftovers, else the
// first of them with whatever it has; none when every program runs. Each candidate's leftovers are
// looked for once, before the choice.
std::optional<UninstallChoice>
chooseUninstall(const std::vector<Uninstall::App>& apps,
                const std::function<std::vector<Uninstall::Leftover>(const Uninstall::App&)>& leftoversOf);

// The partial uninstall of "Cleaner": two protected items where a Linux program keeps its data, below
// the home folder, and its message.
std::vector<Uninstall::Failure> demoFailures(const std::string& home);
std::string demoFailureMessage();

// The report without the application's own failed check.
AppUpdates::Report withoutOwnFailure(AppUpdates::Report report);

// The available update of the application the menu offers.
SelfUpdate::Release demoRelease();

// The low-disk panel: 9 GiB free, 21 GiB less than seven days before `now`, and the sample report's
// volume, recent changes and safe advice.
LowDiskModel demoLowDisk(const DiskUsage::Report& sample, welmo::Date now);

struct FanPicture {
    std::string file;
    FanController::HelperState helper;
    FanPreset preset;
    std::vector<FanInfo> fans;
};
// The five pictures of the fan block.
std::vector<FanPicture> fanPictures();

struct WidgetPicture {
    std::string file;
    WidgetFamily family;
    int width;
    int height;
};
const std::vector<WidgetPicture>& widgetPictures();

} // namespace welmo::GuidePictures
