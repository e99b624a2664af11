#pragma once
// The monitor's quit suggestions, the AI tools' request mailboxes and the owner's quit actions.
// After each sample it files a suggestion of its own when the machine stays overloaded, expires a
// shown one, and takes up the oldest open request of each mailbox: a quit suggestion goes to the
// floating panel, cleanup and uninstall requests to their windows (nothing is removed until the
// owner approves there), scan requests are answered by a disk scan. Quitting a program asks it
// politely, watches for 6 s and, when it is still there, offers a forced quit.

#include "Tovik_Welmo/requests/model/MailboxPoll.hpp"
#include "Tovik_Welmo/shell/model/MonitorCore.hpp"
#include "Tovik_Welmo/shell/model/MonitorServices.hpp"
#include "Tovik_Welmo/shell/model/WayBack.hpp"
#include "core/apps/UninstallRecords.hpp"
#include "core/common/Date.hpp"
#include "core/common/Scheduler.hpp"
#include "core/store/Mailboxes.hpp"
#include "platform/Apps.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace welmo {

inline constexpr double kOverloadBeforeSuggestion = 30;
inline constexpr double kAutoSuggestionInterval = 600;
inline constexpr double kCalmBeforeExpiry = 30;
inline constexpr double kDismissSeconds = 3600;
inline constexpr size_t kSuggestionItems = 4;
inline constexpr double kQuitWatchSeconds = 6;
inline constexpr double kIgnoredQuitPoll = 2;
inline constexpr double kBundleKillDelay = 1;
inline constexpr double kLeftoversInterval = 60;

// The quit-suggestion panel as the monitor drives it.
class SuggestionPanel {
  public:
    virtual ~SuggestionPanel() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
};

// The cleanup and uninstall windows as the mailboxes use them.
class RequestWindows {
  public:
    virtual ~RequestWindows() = default;
    virtual void showCleanup(const std::optional<CleanupSuggestion>& request) = 0;
    virtual bool cleanupVisible() const = 0;
    virtual std::optional<CleanupSuggestion> cleanupRequest() const = 0;
    virtual void showUninstall(const std::optional<UninstallSuggestion>& request,
                               const std::optional<std::string>& preselect, bool offerRetry) = 0;
    virtual bool uninstallVisible() const = 0;
    virtual std::optional<UninstallSuggestion> uninstallRequest() const = 0;
    // The setting "offerRetry" (on when absent).
    virtual bool offerRetry() const = 0;
};

struct RequestServices {
    std::function<welmo::Date()> now;
    // The "lowDiskGB" setting as stored, 0 when absent.
    std::function<int64_t()> lowDiskGB;
    // Work for a background thread; it comes back through the main queue.
    std::function<void(std::function<void()>)> background;
    // Asks that work to stop and waits for it; the last step of the requests.
    std::function<void()> stopBackground;
    // The answer text of a scan request (compact JSON); it blocks for up to the scan's budget.
    std::function<std::string(const WelmoStore::ScanRequest&)> scanForAI;
    std::function<std::vector<Uninstall::Failure>()> loadFailures;
    // A process has gone within the time; blocks.
    std::function<bool(int32_t pid, double seconds)> waitForExit;
    std::function<bool(int32_t pid)> isAlive;
    double ignoredPoll = kIgnoredQuitPoll;
    // (done, report line); blocks.
    std::function<std::pair<bool, std::string>(bool force)> shutDownSimulators;
    // The bundle's processes that a forced quit may end: never this program, the session host or
    // their ancestors, nothing for "/", a system folder or the home folder.
    std::function<std::vector<int32_t>(const std::string& bundlePath)> bundleProcesses;
    // This program, the session host and their ancestors: no quit signals them, whatever a
    // request names.
    std::function<std::set<int32_t>()> sparedPids;
    std::function<void(const std::string&)> log;
    // Watches the mailboxes' pending folders; none lists each of them after every sample.
    MailboxPoll::WatchMaker watchFolders;

    // The store, the disk scan, the uninstall leftovers, the quit watch, the simulators and
    // threads that the requests stop as they go.
    static RequestServices application(std::function<int64_t()> lowDiskGB,
                                       std::function<void(const std::string&)> log);
};

class OwnerRequests final : public QuitSuggestionSteps, public RequestMailboxes, public LeftoversOffer {
  public:
    OwnerRequests(RequestServices services, Scheduler& mainQueue);
    ~OwnerRequests() override;

    // The monitor whose published fields this fills; set once, before the first sample.
    void attach(MonitorCore& monitor) { monitor_ = &monitor; }
    void setPanel(SuggestionPanel* panel) { panel_ = panel; }
    void setWindows(RequestWindows* windows) { windows_ = windows; }

    // After each sample.
    void autoSuggest(const WelmoSnapshot& snapshot) override;
    void trackCalm(const WelmoSnapshot& snapshot) override;
    void quit() override;
    void cleanup() override;
    void uninstall() override;
    void diskScan() override;
    void offer() override;

    // The owner's answers in the suggestion panel.
    void quitApp(const QuitSuggestion::Item& item);
    void settleItem(const QuitSuggestion::Item& item, bool quit);
    // The panel's keep button: leaves the program out of the own suggestions for an hour, then
    // settles it as kept.
    void keepItem(const QuitSuggestion::Item& item);
    void notNow();
    // A program of this machine quit from a panel (the apps page, My Macs).
    void quitRunningApp(const std::string& name, const std::string& bundlePath,
                        const std::optional<std::string>& bundleID, int32_t pid, const std::string& detail,
                        bool force);
    // The banner's forced quit, and its "leave it" button.
    void forceQuitApp();
    void keepIgnored();

    const std::map<std::string, welmo::Date>& dismissedUntil() const { return dismissedUntil_; }
    std::optional<welmo::Date> overloadedSince() const { return overloadedSince_; }
    bool scanningForAI() const { return scanningForAI_; }

  private:
    // A program found by pid (when 1 or more), else by bundle identifier; only one that runs from
    // the bundle as this user.
    std::unique_ptr<platform::RunningApp> findRunning(int32_t pid, const std::string& bundlePath,
                                                      const std::optional<std::string>& bundleID) const;
    void finishSuggestion(QuitSuggestion suggestion);
    void watchQuit(MonitorCore::IgnoredQuit record);
    void quitIgnored(MonitorCore::IgnoredQuit record);
    void watchIgnoredQuit(MonitorCore::IgnoredQuit record);
    void killBundleProcessesLater(const std::string& bundlePath);
    void shutDownSimulators(bool force, const std::string& name);
    void append(const std::string& actor, const std::string& kind, int32_t pid, const std::string& name,
                const std::string& detail);
    void log(const std::string& line) const;

    RequestServices services_;
    Scheduler& mainQueue_;
    MonitorCore* monitor_ = nullptr;
    SuggestionPanel* panel_ = nullptr;
    RequestWindows* windows_ = nullptr;

    std::optional<welmo::Date> overloadedSince_;
    std::optional<welmo::Date> calmSince_;
    welmo::Date lastAutoSuggestion_ = welmo::Date::min();
    std::map<std::string, welmo::Date> dismissedUntil_;
    bool scanningForAI_ = false;
    MailboxPoll mailboxes_;
    welmo::Date leftoversChecked_ = welmo::Date::min();
    std::set<std::string> leftoversOffered_;
    WayBackOwner back_;
};

// The signature of a set of remembered failures: each path with "+" (retryable) or "-", sorted,
// joined with "|".
std::string failureSignature(const std::vector<Uninstall::Failure>& failures);

// What a forced quit may sweep: false for a path that is not absolute and plain, for "/", the home
// folder, the system's folders and every folder above one of them.
bool bundleMaySweep(const std::string& bundlePath, const std::string& home);
// The processes a sweep never reaches: `self`, every process running one of `executables` (the
// application, its companion tool and so the session host) and the ancestors of all of them.
std::set<int32_t> sweepExempt(int32_t self, const std::vector<std::string>& executables);

} // namespace welmo
