/*
 * Builds the guide's demonstration parts: a preview monitor fed by made-up snapshots, fixed
 * cleanup items, apps and leftovers, a self-updater with a fixed version, an update check that
 * runs inline, and the demonstration AI connection. The fan controller gets a daemon service that
 * never acts and no helper connection, so the fan pictures set the helper's state themselves. The
 * owner's settings are only referenced, and the settle time is shorter than the default.
 */
#include "Tovik_Welmo/fan/model/FanController.hpp"
#include "Tovik_Welmo/guide/model/GuideDemonstration.hpp"
#include "Tovik_Welmo/guide/ui/GuideRenderer.hpp"
#include "Tovik_Welmo/shell/model/MonitorServices.hpp"
#include "core/common/Date.hpp"
#include "platform/DaemonService.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

namespace welmo {

namespace {

// The fan helper's service for the pictures: never installed, and nothing is ever asked of systemd
// or pkexec; the pictures set the helper's state themselves.
class StillDaemon final : public platform::DaemonService {
  public:
    // Always not registered. Registering reports no error, and unregistering completes at once
    // with no error.
    platform::DaemonStatus status() override { return platform::DaemonStatus::notRegistered; }
    std::optional<platform::DaemonError> registerDaemon() override { return std::nullopt; }
    void unregisterDaemon(std::function<void(std::optional<std::string>)> done) override {
        done(std::nullopt);
    }
    void openApproval() override {}
};

} // namespace

GuideRendererParts GuideRendererParts::demonstration(const platform::UserDefaults& owner) {
    namespace Demo = GuideDemonstration;
    GuideRendererParts p;
    p.owner = &owner;
    p.home = Demo::kHome;
    p.monitor = [](Scheduler& mainQueue) {
        MonitorServices services = MonitorServices::inert();
        // Three seconds apart, as the application samples, the charts' last sample about now.
        const auto first = welmo::Clock::now() - std::chrono::seconds(3 * 21);
        services.sample = [count = std::make_shared<int>(0), first] {
            const int sample = (*count)++;
            WelmoSnapshot s = Demo::snapshot(sample);
            s.metrics.timestamp = first + std::chrono::seconds(3 * sample);
            return s;
        };
        services.sleep = [](double) {};
        // Clipped to the limit: with eight actions and a limit of five, five are returned.
        services.readActions = [](size_t limit) {
            auto actions = Demo::actions(welmo::Clock::now());
            actions.resize(std::min(actions.size(), limit));
            return actions;
        };
        services.embeddedCLI = Demo::kCompanionTool;
        // mainQueue is captured by reference, so the scheduler must outlive the controller. In Run
        // the queue is declared before the monitor and is destroyed after it.
        services.makeFans = [&mainQueue] {
            return std::make_unique<FanController>(
                FanController::Environment{&mainQueue,
                                           std::make_shared<StillDaemon>(),
                                           []() -> std::shared_ptr<FanHelperConnection> { return nullptr; },
                                           nullptr,
                                           {"--render"},
                                           {}});
        };
        return MonitorCore::preview(std::move(services));
    };
    p.cleanupItems = [] { return Demo::cleanupItems(); };
    p.installedApps = [] { return Demo::installedApps(); };
    p.leftovers = [](const Uninstall::App& app, const std::vector<Uninstall::App>&) {
        return Demo::leftovers(app);
    };
    p.selfUpdater = [] {
        SelfUpdaterServices s;
        s.now = [] { return welmo::Clock::now(); };
        s.background = [](std::function<void()>) {};
        s.version = [] { return AppVersion{"1.8", "38"}; };
        s.bundlePath = [] { return std::string("/usr/bin/tovik-welmo"); };
        s.home = [] { return std::string(Demo::kHome); };
        return s;
    };
    p.updates = [](SelfUpdater&) {
        UpdatesServices s;
        // The work runs on the calling thread, so the check finishes inside startCheck.
        s.background = [](std::function<void()> work) { work(); };
        s.check = [](const AppVersion&) { return Demo::updateReport(welmo::Clock::now()); };
        return s;
    };
    p.integration = Demo::integration();
    // The views hold fixed data: nothing loads or animates into place.
    p.settleMilliseconds = 150;
    return p;
}

} // namespace welmo
