/*
 * Runs an update check for installed programs and for the application itself on a background
 * thread and keeps the latest report. startCheck ignores calls while a check is under way,
 * snapshots the running version, and hands the result to finished on the main queue through
 * `back_`. finished stores the report, passes the application's own release to the updater unless
 * its own check failed, and then calls onChange. The destructor closes the way first, so late
 * results are dropped before background work is stopped.
 */
#include "Tovik_Welmo/maintenance/model/UpdatesModel.hpp"

#include "Tovik_Welmo/maintenance/model/BackgroundThreads.hpp"
#include "core/apps/AppUpdates.hpp"
#include "core/apps/InstalledPrograms.hpp"
#include "core/disk/DiskScan.hpp"

#include <algorithm>

namespace welmo {

UpdatesServices UpdatesServices::application(std::function<std::string()> bundlePath) {
    UpdatesServices s;
    useBackgroundThreads(s);
    // `bundlePath` is called during each check, on the background thread, not when the services
    // are built.
    s.check = [bundlePath = std::move(bundlePath)](const AppVersion& running) {
        auto apps = Uninstall::installedApps(false, DiskUsage::homePath(), Uninstall::applicationFolders(),
                                             Uninstall::kListingSizeLimit);
        AppUpdates::OwnVersion own{running.version, running.build, bundlePath()};
        // The background stop token lets the fetches end early when background work is stopped.
        return AppUpdates::check(apps, own, AppUpdates::storeCountry(), AppUpdates::kConfiguredSystemVersion,
                                 AppUpdates::defaultFetch, BackgroundThreads::stopToken());
    };
    return s;
}

UpdatesModel::UpdatesModel(SelfUpdater& updater, UpdatesServices services, Executor& mainQueue)
    : updater_(updater), services_(std::move(services)), back_(mainQueue) {}

UpdatesModel::~UpdatesModel() {
    // Closing first makes any result posted afterwards skip `finished`, because `way->open()` is
    // then false.
    back_.way()->close();
    if (services_.stopBackground) {
        services_.stopBackground();
    }
}

void UpdatesModel::setReport(std::optional<AppUpdates::Report> report) {
    report_ = std::move(report);
    publish();
}

void UpdatesModel::startCheck() {
    if (checking_) {
        return;
    }
    checking_ = true;
    publish();
    AppVersion running = updater_.running();
    services_.background([this, way = back_.way(), running, check = services_.check] {
        auto report = check(running);
        way->post([this, way, report = std::move(report)]() mutable {
            if (way->open()) {
                finished(std::move(report));
            }
        });
    });
}

void UpdatesModel::finished(AppUpdates::Report report) {
    report_ = std::move(report);
    checking_ = false;
    publish();
    const auto& failed = report_->failed;
    // The updater is told nothing when the application's own check failed. Otherwise it records
    // the first update from the tovik source, or no release when there is none.
    if (std::find(failed.begin(), failed.end(), AppUpdates::ownName) == failed.end()) {
        std::optional<SelfUpdate::Release> own;
        for (const auto& u : report_->updates) {
            if (u.source == AppUpdates::Source::tovik) {
                own = u.release;
                break;
            }
        }
        updater_.record(own);
    }
    if (onChange) {
        onChange();
    }
}

} // namespace welmo
