/*
 * Wires the owner-facing panels and windows to the monitor. The constructor creates the services,
 * controllers and windows, install() hands the shared ones to the monitor's services, and attach()
 * links the quit suggestion to the monitor core. The quit suggestion panel refits only when its
 * view reports a new height or a rebuild. The low-disk panel refreshes and refits on every model
 * change while it is visible. The destructor unhooks the windows from the controllers before the
 * members go.
 */
#include "Tovik_Welmo/requests/ui/OwnerPanels.hpp"

#include "Tovik_Welmo/requests/model/OwnerStop.hpp"
#include "core/disk/DiskScan.hpp"
#include "platform/Sound.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <thread>

namespace welmo {

namespace {

// Keys read from the settings file.
constexpr const char* kLowDiskGB = "lowDiskGB";
constexpr const char* kOfferRetry = "offerRetry";

} // namespace

QuitSuggestionWindow::QuitSuggestionWindow(const MonitorCore& monitor, SuggestionAnswers answers)
    : view_(new SuggestionView(monitor, std::move(answers))), panel_(view_) {}

void QuitSuggestionWindow::show() {
    // Rebuilt before each showing, so it matches the current state, then placed and raised.
    view_->rebuild();
    panel_.showInFront();
}

void QuitSuggestionWindow::hide() {
    panel_.hide();
}

void QuitSuggestionWindow::refresh() {
    // A hidden panel skips the work; show() rebuilds anyway.
    if (!panel_.isVisible()) {
        return;
    }
    switch (view_->refresh()) {
    case SuggestionView::Followed::nothing:
    case SuggestionView::Followed::inPlace:
        // The layouts move what a new text moves; fitting the window lays out and repaints all of it.
        return;
    case SuggestionView::Followed::newHeight:
    case SuggestionView::Followed::rebuilt:
        break;
    }
    // fit() only resizes; the panel stays where it was placed or dragged.
    panel_.fit();
}

class OwnerPanels::LowDiskWindow final : public LowDiskPanel {
  public:
    // Close hides the panel through the controller; the other two buttons open the disk-usage and
    // cleanup windows. The controller and owner are captured by reference and must outlive this
    // window.
    LowDiskWindow(LowDiskController& controller, OwnerPanels& owner)
        : view_(new LowDiskView(controller.model(),
                                {[&controller] { controller.hide(); },
                                 [&owner] { owner.openDiskUsage(std::nullopt); },
                                 [&owner] { owner.openCleanup(); }},
                                DiskUsage::homePath())),
          panel_(view_) {}
    void show() override {
        view_->rebuild();
        panel_.showInFront();
    }
    void hide() override { panel_.hide(); }
    bool visible() const override { return panel_.isVisible(); }
    // Placed again only while visible; a hidden panel is placed on its next show.
    void place() override {
        if (panel_.isVisible()) {
            panel_.place();
        }
    }
    void modelChanged() override {
        // refresh() rebuilds only when what is shown changed, but fit() runs every time.
        if (panel_.isVisible()) {
            view_->refresh();
            panel_.fit();
        }
    }

  private:
    LowDiskView* view_;
    FloatingPanel panel_;
};

OwnerPanels::OwnerPanels(Settings& settings, std::function<void(const std::string&)> log, QObject* parent)
    : QObject(parent), settings_(settings), log_(std::move(log)), mainQueue_(this),
      loginItem_(LoginItem::application()),
      maintenance_(std::make_shared<MaintenanceWindowsView>(
          mainQueue_, CleanupServices::application(), DiskUsageServices::application(),
          [this](const std::optional<std::string>& program) {
              windows_.showUninstall(std::nullopt, program, false);
          })),
      windows_(
          maintenance_->cleanup(), [this] { return settings_.boolean(kOfferRetry, true); }, log_),
      lowDiskGB_(settings, [](const Settings& s) { return s.integer(kLowDiskGB, 0); }) {
    // The application offers no control for the limit: the owner sets it in the settings file,
    // which the check reads again whenever it changed. The quit suggestion asks after the check of
    // the same sample and takes what that found.
    auto checkedLowDiskGB = [this] {
        settings_.reloadIfChanged();
        return lowDiskGB_.get();
    };
    // Reads the limit without reloading the settings.
    auto lowDiskGB = [this] { return lowDiskGB_.get(); };
    lowDisk_ =
        std::make_shared<LowDiskController>(LowDiskServices::application(checkedLowDiskGB), mainQueue_);
    requests_ = std::make_shared<OwnerRequests>(RequestServices::application(lowDiskGB, log_), mainQueue_);
    requests_->setWindows(&windows_);
    // Problems found in the update source are logged when a log is given, and the source is used
    // anyway.
    auto source = updateSource(settings_);
    for (const auto& problem : source.problems) {
        if (log_) {
            log_(problem);
        }
    }
    useUpdateSource(source);
    selfUpdater_ =
        std::make_shared<SelfUpdater>(SelfUpdaterServices::application([] {
                                          // The quit is queued to the event loop with a zero timer
                                          // rather than run inside the caller.
                                          QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
                                      }),
                                      settings_, mainQueue_);
    uninstallWindow_ =
        std::make_unique<UninstallWindow>(UninstallServices::application(), settings_, mainQueue_);
    // windows_ and lowDisk_ get raw pointers to windows this object owns; the destructor clears
    // them.
    windows_.setUninstallWindows(uninstallWindow_.get());
    lowDiskWindow_ = std::make_unique<LowDiskWindow>(*lowDisk_, *this);
    lowDisk_->setPanel(lowDiskWindow_.get());
    if (auto* app = QCoreApplication::instance()) {
        // On quit, windows_ is told to terminate; the destructor tells it again.
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { windows_.terminating(); });
    }
}

// The controllers are shared with the monitor's services and may outlive this object, so their
// pointers to the windows here are cleared first.
OwnerPanels::~OwnerPanels() {
    windows_.terminating();
    windows_.setUninstallWindows(nullptr);
    requests_->setPanel(nullptr);
    lowDisk_->setPanel(nullptr);
}

void OwnerPanels::install(MonitorServices& services) {
    // One requests_ object serves three roles.
    services.lowDisk = lowDisk_;
    services.quitSuggestions = requests_;
    services.mailboxes = requests_;
    services.leftovers = requests_;
    services.selfUpdater = selfUpdater_;
    // integration_ exists only after install(). Until then integration() is empty, connecting() is
    // false and refresh or toggle do nothing.
    integration_ = std::make_unique<IntegrationSwitch>(IntegrationServices::application(), mainQueue_,
                                                       services.embeddedCLI, [this] { changed(); });
}

void OwnerPanels::attach(Monitor& monitor) {
    monitor_ = &monitor;
    // attach() stores the monitor and links requests_ and a new suggestion window to its core; the
    // answers call requests_ through a reference.
    requests_->attach(monitor.core());
    auto& requests = *requests_;
    suggestionWindow_ = std::make_unique<QuitSuggestionWindow>(
        monitor.core(),
        SuggestionAnswers{[&requests](const QuitSuggestion::Item& item) { requests.quitApp(item); },
                          [&requests](const QuitSuggestion::Item& item) { requests.keepItem(item); },
                          [&requests] { requests.notNow(); }});
    requests_->setPanel(suggestionWindow_.get());
    // Every monitor change refreshes the suggestion, which does nothing while it is hidden.
    connect(&monitor, &Monitor::changed, this, [this] { suggestionWindow_->refresh(); });
}

void OwnerPanels::changed() {
    if (monitor_) {
        // Without an attached monitor there is no one to notify.
        emit monitor_->changed();
    }
}

std::optional<IntegrationStatus> OwnerPanels::integration() const {
    return integration_ ? integration_->status() : std::nullopt;
}

void OwnerPanels::refreshIntegration() {
    if (integration_) {
        integration_->refresh();
    }
}

void OwnerPanels::toggleIntegration() {
    if (integration_) {
        integration_->toggle();
    }
}

bool OwnerPanels::connecting() const {
    return integration_ && integration_->connecting();
}

LoginItemStatus OwnerPanels::loginItem() const {
    return loginItem_.status();
}

void OwnerPanels::setLoginItem(bool enabled) {
    // On failure the reason is logged when a log is given and kept in loginItemProblem_; on
    // success it is cleared. Either way listeners hear of the change.
    const bool done = loginItem_.set(enabled);
    if (!done && log_) {
        log_(enabled ? "the login item could not be written" : "the login item could not be removed");
    }
    loginItemProblem_ = done ? std::nullopt : std::optional<std::string>(loginItem_.failureText(enabled));
    changed();
}

std::optional<MonitorCore::IgnoredQuit> OwnerPanels::ignoredQuit() const {
    return monitor_ ? monitor_->core().ignoredQuit() : std::nullopt;
}

void OwnerPanels::forceQuitIgnored() {
    requests_->forceQuitApp();
}

void OwnerPanels::keepIgnored() {
    requests_->keepIgnored();
}

void OwnerPanels::quitApp(const AppGroup& app, bool force) {
    // "menu" is the detail passed with the request.
    requests_->quitRunningApp(app.name, app.bundlePath, app.bundleID, app.mainPid, "menu", force);
}

void OwnerPanels::quitRunningApp(const std::string& name, const std::string& bundlePath,
                                 const std::optional<std::string>& bundleID, int32_t pid,
                                 const std::string& detail, bool force) {
    requests_->quitRunningApp(name, bundlePath, bundleID, pid, detail, force);
}

void OwnerPanels::stopProcess(int32_t pid) {
    // The process control waits up to 3 s for the process to go: the panel stays live meanwhile.
    std::thread([pid, self = QPointer<OwnerPanels>(this)] {
        StopResult result = stopForOwner(pid, OwnerStopServices::application());
        QMetaObject::invokeMethod(
            qApp,
            [self, ok = result.ok] {
                if (!ok) {
                    // A failed stop beeps.
                    platform::sound()->beep();
                }
                if (self && self->monitor_) {
                    // A fresh sample shows whether the process is gone, without waiting for the
                    // next one.
                    self->monitor_->core().sample();
                }
            },
            Qt::QueuedConnection);
    }).detach();
}

void OwnerPanels::openCleanup() {
    maintenance_->openCleanup(std::nullopt);
}

void OwnerPanels::openUninstall() {
    uninstallWindow_->show(std::nullopt, std::nullopt, false);
}

void OwnerPanels::openUpdates() {
    // Created on first use and kept.
    if (!updatesWindow_) {
        // The updates window reads the bundle path through a raw pointer to the self-updater,
        // which this object keeps alive through selfUpdater_.
        updatesWindow_ = std::make_unique<UpdatesWindow>(
            *selfUpdater_, UpdatesServices::application([u = selfUpdater_.get()] { return u->bundlePath(); }),
            mainQueue_);
    }
    updatesWindow_->show();
}

void OwnerPanels::openDiskUsage(const std::optional<std::string>& volume) {
    maintenance_->openDiskUsage(volume);
}

void OwnerPanels::showGuide() {
    // Created on first use and kept.
    if (!helpWindow_) {
        helpWindow_ = std::make_unique<HelpWindow>(HelpSources::application(settings_, log_));
    }
    helpWindow_->show(std::nullopt);
}

} // namespace welmo
