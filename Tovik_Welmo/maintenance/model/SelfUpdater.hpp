#pragma once
// The application's own update: the newer release a check found, the step of an installation under
// way, the last failure for the owner and the owner's daily automatic check. Installing has the
// update engine download, verify and stage the release beside the installed copy, starts the swap
// script, logs the update and ends the application, so the script can put the new copy in place
// and start it. The release feed, the maker's key and an extra certificate authority are settings
// with the built-in values as defaults.

#include "Tovik_Welmo/shell/model/MonitorServices.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "Tovik_Welmo/shell/model/WayBack.hpp"
#include "core/apps/SelfUpdate.hpp"
#include "core/apps/SelfUpdateDownload.hpp"
#include "core/common/Date.hpp"
#include "core/common/Executor.hpp"
#include "core/store/WelmoStore.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

namespace SelfUpdaterKeys {
inline constexpr const char* autoCheck = "autoCheckUpdates";
inline constexpr const char* checkedAt = "updatesCheckedAt";
// An https address of the release feed ("version.json"); its host is the release host.
inline constexpr const char* feedURL = "updateFeedURL";
// The maker's Ed25519 public key as 64 hexadecimal digits.
inline constexpr const char* makerKey = "updateMakerKey";
// A PEM file of a certificate authority trusted besides the system's.
inline constexpr const char* caFile = "updateCAFile";
} // namespace SelfUpdaterKeys

inline constexpr double kDailyCheckSeconds = 86400;

// The running application's version and build.
struct AppVersion {
    std::string version;
    std::string build;
};

// The bundle an executable runs from: ".../Name.app" for ".../Name.app/Contents/MacOS/program",
// else the executable's folder.
std::string bundleOfExecutable(const std::string& executable);
// The running application's bundle (from its executable).
std::string mainBundlePath();
// A bundle's "CFBundleShortVersionString" and "CFBundleVersion"; outside a ".app" bundle the
// versions this program was built with. Each is "0" when absent or not a text.
AppVersion versionOf(const std::string& bundle, const std::optional<std::string>& builtVersion,
                     const std::optional<std::string>& builtBuild);
AppVersion appVersion();
// True when the bundle's path begins with "/Applications/" or the home folder + "/Applications/".
bool isInstalledInApplications(const std::string& bundle, const std::string& home);

std::string stepText(SelfUpdate::Step step);
// "Эта копия Tovik Welmo запущена не из папки «Программы»: …"
std::string notInstalledText();
// "Обновление не установлено: " and the description of the failure.
std::string installFailedText(const std::exception_ptr& error);

// Where releases come from, as the settings say; a setting that cannot be used leaves the built-in
// value and a line saying why.
struct UpdateSource {
    SelfUpdate::Settings settings;
    std::optional<std::string> caFile;
    std::vector<std::string> problems;
};
UpdateSource updateSource(const Settings& settings);
// Puts the source into the update engine's settings and, with a CA file, into the HTTPS client, for
// the life of the process.
void useUpdateSource(const UpdateSource& source);

// Observers of a model that several views watch; each stops with its subscription.
class ChangeObservers {
  public:
    class Subscription {
      public:
        Subscription() = default;
        explicit Subscription(std::shared_ptr<std::function<void()>> entry) : entry_(std::move(entry)) {}
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&&) noexcept = default;
        ~Subscription() {
            if (entry_) {
                *entry_ = nullptr;
            }
        }

      private:
        std::shared_ptr<std::function<void()>> entry_;
    };
    [[nodiscard]] Subscription add(std::function<void()> observer);
    void notify();

  private:
    std::vector<std::shared_ptr<std::function<void()>>> entries_;
};

struct SelfUpdaterServices {
    std::function<welmo::Date()> now;
    std::function<void(std::function<void()>)> background;
    // Asks that work to stop and waits for it; the model's last step.
    std::function<void()> stopBackground;
    // The feed's newer release, or nothing; throws when the feed cannot be read.
    std::function<std::optional<SelfUpdate::Release>(const std::string& version, const std::string& build)>
        check;
    // Downloads, verifies and stages; the staged copy. Throws.
    std::function<std::string(const SelfUpdate::Release& release,
                              const std::function<void(SelfUpdate::Step)>& progress,
                              const std::string& installedApp)>
        download;
    // Starts the swap script, relaunch on. Throws.
    std::function<void(const std::string& installedApp, const std::string& staged, int32_t pid)> swap;
    std::function<void(const WelmoStore::Action&)> appendAction;
    // Asks the application to end.
    std::function<void()> terminate;
    std::function<std::string()> bundlePath;
    std::function<AppVersion()> version;
    std::function<int32_t()> pid;
    std::function<std::string()> home;

    static SelfUpdaterServices application(std::function<void()> terminate);
};

class SelfUpdater final : public SelfUpdateCheck {
  public:
    SelfUpdater(SelfUpdaterServices services, Settings& settings, Executor& mainQueue);
    ~SelfUpdater() override;
    SelfUpdater(const SelfUpdater&) = delete;
    SelfUpdater& operator=(const SelfUpdater&) = delete;

    // Published fields.
    const std::optional<SelfUpdate::Release>& available() const { return available_; }
    const std::optional<SelfUpdate::Step>& step() const { return step_; }
    const std::optional<std::string>& error() const { return error_; }
    bool autoCheck() const { return auto_; }

    // Published, then stored.
    void setAuto(bool on);
    // Only publishes.
    void setAvailable(std::optional<SelfUpdate::Release> release);
    // For the pictures: an installation's step and a failure text, as given.
    void preset(std::optional<SelfUpdate::Step> step, std::optional<std::string> error);

    // The daily check: when on, no installation runs and more than a day has passed since the last.
    void checkIfDue() override;
    // A full check's result for the application itself: stamps the check and sets or clears the
    // release.
    void record(const std::optional<SelfUpdate::Release>& release);
    void install();
    // The release host, as the owner is told where the check goes.
    std::string releaseHost() const;
    // The running application: its version and build, and its bundle.
    AppVersion running() const { return services_.version(); }
    std::string bundlePath() const { return services_.bundlePath(); }

    [[nodiscard]] ChangeObservers::Subscription observe(std::function<void()> observer) {
        return observers_.add(std::move(observer));
    }

  private:
    void publish() { observers_.notify(); }
    void failed(const std::exception_ptr& error);

    SelfUpdaterServices services_;
    Settings& settings_;
    ChangeObservers observers_;
    std::optional<SelfUpdate::Release> available_;
    std::optional<SelfUpdate::Step> step_;
    std::optional<std::string> error_;
    bool auto_ = true;
    WayBackOwner back_;
};

} // namespace welmo
