#pragma once
// The uninstall window's model: the installed programs (listed at once, then again with their sizes
// and sorted), the selected program's leftovers in the Library, quitting a running program, the
// removal with its result texts, the items an earlier removal could not take away and their retry,
// and the answer to an AI tool's request to uninstall a program. Every field lives on the main
// queue; the slow steps run in the background and come back there, where they are published.

#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "Tovik_Welmo/shell/model/WayBack.hpp"
#include "core/apps/UninstallRecords.hpp"
#include "core/apps/UninstallSuggestion.hpp"
#include "core/common/Date.hpp"
#include "core/common/Executor.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Apps.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace welmo {

namespace UninstallKeys {
inline constexpr const char* deleteNow = "uninstallDeleteNow";
inline constexpr const char* offerRetry = "offerRetry";
} // namespace UninstallKeys

// Waits of the window, in seconds.
inline constexpr double kUninstallQuitWait = 10;
inline constexpr double kUninstallRemovalWait = 15;
inline constexpr double kUninstallForcedWait = 3;
inline constexpr double kUninstallPoll = 0.2;
inline constexpr double kUninstallAfterKill = 0.5;
// How long a killed program may take to be gone: a busy machine tears a process down slowly.
inline constexpr double kUninstallKillWait = 5;

// What the model reaches outside itself. `application()` gives the engines, the store, the
// platform's running applications and threads the model stops as it goes; tests bring their own.
struct UninstallServices {
    std::function<welmo::Date()> now;
    // A steady clock in seconds and a pause: the waits for a program to end poll with them.
    std::function<double()> clock;
    std::function<void(double seconds)> pause;
    // Runs the work on a background thread.
    std::function<void(std::function<void()>)> background;
    // Asks that work to stop and waits for it; the model's last step.
    std::function<void()> stopBackground;
    std::function<std::string()> home;

    // The programs of the application folders without sizes (20 s limit).
    std::function<std::vector<Uninstall::App>(const std::string& home)> list;
    // Fills in the sizes (30 s limit per program).
    std::function<void(std::vector<Uninstall::App>& apps)> measure;
    // The program's leftovers, measured (20 s limit per item).
    std::function<std::vector<Uninstall::Leftover>(
        const Uninstall::App& app, const std::vector<Uninstall::App>& apps, const std::string& home)>
        leftovers;

    // The running applications whose location is exactly the program's path.
    std::function<std::vector<std::shared_ptr<platform::RunningApp>>(const std::string& path)> runningApps;
    // Whether that application still runs (from that path).
    std::function<bool(const platform::RunningApp& app, const std::string& path)> stillRuns;
    // Every process of the user running from the program, helpers included.
    std::function<std::vector<int32_t>(const std::string& path)> runningPids;
    // SIGKILL to one of them, when it still runs from the program.
    std::function<void(int32_t pid, const std::string& path)> kill;

    // The removal as the owner's (logged), with the chosen leftovers, and the retry (logged).
    std::function<Uninstall::Result(const std::string& path, const std::vector<std::string>& chosen,
                                    const std::string& reason, bool deleteNow, const std::string& home)>
        run;
    std::function<Uninstall::Result(const std::vector<Uninstall::Failure>& failures, bool deleteNow,
                                    const std::string& home)>
        retry;
    std::function<std::vector<Uninstall::Failure>()> loadFailures;
    std::function<void(const std::vector<Uninstall::Failure>&)> saveFailures;
    std::function<bool(const Uninstall::Failure&)> retryable;

    std::function<void(const UninstallSuggestion&)> answer;
    std::function<void(const WelmoStore::Action&)> appendAction;

    static UninstallServices application();
};

class UninstallModel {
  public:
    UninstallModel(UninstallServices services, Settings& settings, Executor& mainQueue);
    ~UninstallModel();
    UninstallModel(const UninstallModel&) = delete;
    UninstallModel& operator=(const UninstallModel&) = delete;

    // Published fields.
    const std::vector<Uninstall::App>& apps() const { return apps_; }
    bool loading() const { return loading_; }
    const std::string& query() const { return query_; }
    const std::optional<Uninstall::App>& selected() const { return selected_; }
    const std::vector<Uninstall::Leftover>& leftovers() const { return leftovers_; }
    const std::set<std::string>& chosen() const { return chosen_; }
    bool findingLeftovers() const { return findingLeftovers_; }
    bool running() const { return running_; }
    const std::optional<std::string>& message() const { return message_; }
    bool failed() const { return failed_; }
    const std::optional<UninstallSuggestion>& suggestion() const { return suggestion_; }
    bool forceQuit() const { return forceQuit_; }
    const std::set<std::string>& quitting() const { return quitting_; }
    const std::vector<Uninstall::Failure>& remaining() const { return remaining_; }
    bool retrying() const { return retrying_; }
    bool deleteNow() const { return deleteNow_; }
    bool offerRetry() const { return offerRetry_; }

    // The programs whose name holds the query (trimmed of spaces and tabs), in list order.
    std::vector<Uninstall::App> filtered() const;
    // The selected program's size plus the sizes of the chosen leftovers that have one.
    int64_t chosenBytes() const;
    // The remembered failure is worth retrying now.
    bool retryable(const Uninstall::Failure& failure) const;

    // Bindings of the view.
    void setQuery(std::string query);
    void setChosen(const std::string& path, bool chosen);
    void setForceQuit(bool on);
    // Published, then stored.
    void setDeleteNow(bool on);
    void setOfferRetry(bool on);
    // The failure panel's "leave as it is": nothing remembered any more, the message gone.
    void forgetRemaining();

    void prepare(const std::optional<UninstallSuggestion>& suggestion, const std::optional<std::string>& path,
                 bool offerRemaining);
    void reload(const std::optional<std::string>& path);
    void select(const Uninstall::App& app);
    void quit(const Uninstall::App& app, bool force);
    void uninstall();
    void retry();
    // Answers a pending request as declined. While the request's own removal runs nothing is
    // answered: the removal's result is the answer.
    void declinePending();

    // For the pictures: the state as given, nothing listed or searched.
    void preset(std::vector<Uninstall::App> apps, std::optional<Uninstall::App> selected,
                std::vector<Uninstall::Leftover> leftovers, std::optional<UninstallSuggestion> suggestion);
    void presetFailure(std::vector<Uninstall::Failure> failures, std::string message);
    // For the pictures: the busy flags a run shows.
    void presetBusy(bool loading, bool findingLeftovers, bool running, bool retrying,
                    std::set<std::string> quitting);
    void presetMessage(std::optional<std::string> message, bool failed);

    // Called after a program list, a leftover list, a quit result or a retry result was published,
    // and after the forget action; the window fits itself to its content.
    std::function<void()> onChange;
    // Called after every change of a published field.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

  private:
    struct Removal;
    void publish();
    void changedSize();
    std::vector<std::shared_ptr<platform::RunningApp>> askToQuit(const std::string& path, bool force);
    // Waits for the applications to end or the deadline, polling; on the background queue.
    static void waitForEnd(const UninstallServices& services,
                           const std::vector<std::shared_ptr<platform::RunningApp>>& apps,
                           const std::string& path, double deadline);
    static void killAll(const UninstallServices& services, const std::string& path);
    // The moment after a kill, and then as long as the killed program is still there, up to its wait.
    static void awaitKilled(const UninstallServices& services, const std::string& path);
    void quitFinished(const Uninstall::App& app, bool force, bool stillRunning);
    void removalFinished(const Uninstall::App& app, const Uninstall::Result& result,
                         const std::optional<UninstallSuggestion>& request);
    void retryFinished(const Uninstall::Result& result);
    void keepFailures(const std::vector<Uninstall::Failure>& failures, bool replace);
    void answerSuggestion(UninstallSuggestion request, const Uninstall::Result& result, bool removed);

    UninstallServices services_;
    Settings& settings_;
    std::function<void()> observer_;

    std::vector<Uninstall::App> apps_;
    bool loading_ = false;
    std::string query_;
    std::optional<Uninstall::App> selected_;
    std::vector<Uninstall::Leftover> leftovers_;
    std::set<std::string> chosen_;
    bool findingLeftovers_ = false;
    bool running_ = false;
    std::optional<std::string> message_;
    bool failed_ = false;
    std::optional<UninstallSuggestion> suggestion_;
    bool forceQuit_ = false;
    std::set<std::string> quitting_;
    std::vector<Uninstall::Failure> remaining_;
    bool retrying_ = false;
    bool deleteNow_ = false;
    bool offerRetry_ = true;
    // The program whose removal runs now.
    std::optional<std::string> removing_;

    WayBackOwner back_;
};

// "{name}" and the like in a localized text replaced by their values.
std::string fillIn(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

} // namespace welmo
