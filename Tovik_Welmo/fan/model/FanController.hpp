#pragma once
// The application's side of fan control: registers the privileged fan helper, follows whether it is
// installed, waiting for approval or running, checks that it answers (and repairs it once when it
// does not), sends the owner's preset with a heartbeat, applies it again after sleep, and hands the
// fans back to automatic control at quit. Lives on the main thread; replies and errors of the
// helper's connection, and the outcome of a registration, are moved there before they touch it.

#include "Tovik_Welmo/shell/model/WayBack.hpp"
#include "core/common/Scheduler.hpp"
#include "core/fan/FanHelperConnection.hpp"
#include "core/fan/FanPreset.hpp"
#include "core/monitor/FanInfo.hpp"
#include "platform/DaemonService.hpp"
#include "platform/SleepWake.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

class FanController {
  public:
    struct HelperState {
        enum class Case { unavailable, notInstalled, needsApproval, ready };
        Case kind = Case::notInstalled;
        std::string reason; // why, for unavailable

        static HelperState unavailable(std::string why) { return {Case::unavailable, std::move(why)}; }
        bool operator==(const HelperState& o) const {
            return kind == o.kind && (kind != Case::unavailable || reason == o.reason);
        }
    };

    // What the controller works with; tests give fakes.
    struct Environment {
        Scheduler* main = nullptr; // the main queue
        std::shared_ptr<platform::DaemonService> service;
        std::function<std::shared_ptr<FanHelperConnection>()> connect; // a new connection, opened on use
        std::shared_ptr<platform::SleepWake> sleepWake;                // none: wakes go unnoticed
        std::vector<std::string> arguments;                            // the process's arguments
        // Where registering runs, for as long as the owner takes over the authorization; none runs it
        // in place, for a process with no window to keep answering.
        std::function<void(std::function<void()>)> background;
    };

    static constexpr std::chrono::milliseconds pingLimit{5000};
    static constexpr std::chrono::milliseconds secondPingDelay{2000};
    static constexpr int registrationTries = 10;
    static constexpr std::chrono::milliseconds registrationInterval{1000};
    static constexpr std::chrono::milliseconds heartbeatInterval{10000};
    static constexpr std::chrono::milliseconds quitWait{2000};

    // Reads the helper's state, pings it and starts watching for wakes.
    explicit FanController(Environment environment);
    ~FanController();
    FanController(const FanController&) = delete;
    FanController& operator=(const FanController&) = delete;

    // Published fields. Setting one only publishes it; nothing goes to the helper.
    const HelperState& helper() const { return helper_; }
    void setHelper(HelperState state);
    FanPreset preset() const { return preset_; }
    void setPreset(FanPreset preset);
    const std::optional<std::string>& message() const { return message_; }
    void setMessage(std::optional<std::string> message);
    // Called on the main thread after any published field changed.
    void observe(std::function<void()> changed);

    // The fans of the latest sample, written by the monitor.
    std::vector<FanInfo> lastFans;

    // Registers the helper (the owner may be asked to authorize it); the outcome is published on the
    // main thread, then `completion` runs. Nothing while a registration is under way.
    void registerDaemon(std::function<void()> completion = nullptr);
    // Whether a registration or a reinstall waits for its end.
    bool registering() const { return registering_; }
    // Unregisters and registers the helper again, then pings it; `completion` runs once at the end.
    void reinstall(std::function<void()> completion = nullptr);
    // Publishes the preset and sends it for these fans, then beats while it is not auto.
    void apply(FanPreset preset, const std::vector<FanInfo>& fans);
    // The helper's calls; `errorHandler` gets the connection's errors on the main thread.
    std::shared_ptr<FanHelperProtocol> helperProxy(std::function<void(std::string)> errorHandler);
    // At termination: every fan back to automatic control, waiting at most quitWait.
    void restoreAutoOnQuit();

    void refreshHelper();
    // Where the owner approves the helper (the system's settings for it); changes nothing here.
    void openApproval();
    void ping(bool firstTry);
    void reapplyAfterWake();
    bool heartbeatRunning() const { return heartbeat_ != nullptr; }
    bool autoReinstalled() const { return autoReinstalled_; }

  private:
    void pingFailed(const std::string& text, bool firstTry);
    void registerAttempt(int tries, std::function<void()> completion);
    // Registers through the service in the background where there is one, and hands the failure (or
    // nothing) to `done` on the main queue while the controller lives.
    void runRegistration(std::function<void(std::optional<platform::DaemonError>)> done);
    void setRegistering(bool on);
    void dropConnection();
    void publish();
    // Work for the main queue that does nothing once the controller is gone.
    std::function<void()> guarded(std::function<void()> work);

    Environment env_;
    Scheduler& main_;
    HelperState helper_;
    FanPreset preset_ = FanPreset::automatic;
    std::optional<std::string> message_;
    std::shared_ptr<FanHelperConnection> connection_;
    uint64_t connections_ = 0; // counts connections made and dropped, to tell an old one's end
    std::unique_ptr<Scheduler::Timer> heartbeat_;
    bool autoReinstalled_ = false;
    bool registering_ = false;
    std::shared_ptr<void> wakeObservation_;
    std::vector<std::function<void()>> observers_;
    std::shared_ptr<FanController*> alive_;
    // Last: closed first as the controller goes, so a registration that ends later posts nothing.
    WayBackOwner back_;
};

} // namespace welmo
