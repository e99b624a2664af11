#pragma once
// The updates window's model: the last full update check of the installed programs and the
// application itself, and whether one runs. A check runs off the main queue and comes back there,
// where it publishes the report and hands the application's own release to the self-updater.

#include "Tovik_Welmo/maintenance/model/SelfUpdater.hpp"
#include "Tovik_Welmo/shell/model/WayBack.hpp"
#include "core/apps/AppUpdatesRecords.hpp"
#include "core/common/Executor.hpp"

#include <functional>
#include <optional>
#include <string>

namespace welmo {

struct UpdatesServices {
    std::function<void(std::function<void()>)> background;
    // Asks that work to stop and waits for it; the model's last step.
    std::function<void()> stopBackground;
    // The full check with the running version and build; blocks, never throws.
    std::function<AppUpdates::Report(const AppVersion& running)> check;

    // The programs of the application folders, the store country, the configured system version,
    // the application's bundle from `bundlePath`, and threads the model stops as it goes.
    static UpdatesServices application(std::function<std::string()> bundlePath);
};

class UpdatesModel {
  public:
    UpdatesModel(SelfUpdater& updater, UpdatesServices services, Executor& mainQueue);
    ~UpdatesModel();
    UpdatesModel(const UpdatesModel&) = delete;
    UpdatesModel& operator=(const UpdatesModel&) = delete;

    const std::optional<AppUpdates::Report>& report() const { return report_; }
    bool checking() const { return checking_; }
    SelfUpdater& updater() const { return updater_; }
    // Only publishes.
    void setReport(std::optional<AppUpdates::Report> report);

    // Starts a check unless one runs.
    void startCheck();

    // Called after every finished check; the window fits itself to its content.
    std::function<void()> onChange;
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

  private:
    void finished(AppUpdates::Report report);
    void publish() {
        if (observer_) {
            observer_();
        }
    }

    SelfUpdater& updater_;
    UpdatesServices services_;
    std::function<void()> observer_;
    std::optional<AppUpdates::Report> report_;
    bool checking_ = false;
    WayBackOwner back_;
};

} // namespace welmo
