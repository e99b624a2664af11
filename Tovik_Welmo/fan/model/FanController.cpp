/*
 * Drives the fan helper daemon: it tracks whether the helper is installed and approved, registers
 * or reinstalls it, checks that it answers, sends fan presets, and hands the fans back to
 * automatic control on quit. Replies from the service, the background runner and the helper
 * connection can arrive on other threads and are posted to main_. Deferred callbacks either go
 * through guarded or check a weak pointer to alive_ themselves, so they are skipped once the
 * controller is gone. Each state change goes through a setter that publishes to every observer,
 * and health checking runs as a chain: ping, a second ping on a fresh connection, one reinstall,
 * then the helper is marked unavailable.
 */
#include "Tovik_Welmo/fan/model/FanController.hpp"

#include "Tovik_Welmo/fan/model/FanFailureTexts.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace welmo {

namespace {

const char* const kNoAnswer = "Помощник вентиляторов не отвечает";

FanController::HelperState stateOf(platform::DaemonStatus status) {
    using Case = FanController::HelperState::Case;
    switch (status) {
    case platform::DaemonStatus::enabled:
        return {Case::ready, {}};
    case platform::DaemonStatus::requiresApproval:
        return {Case::needsApproval, {}};
    case platform::DaemonStatus::notRegistered:
    case platform::DaemonStatus::notFound:
        return {Case::notInstalled, {}};
    case platform::DaemonStatus::noServiceManager:
        return FanController::HelperState::unavailable("Управление вентиляторами недоступно: нет systemd");
    case platform::DaemonStatus::noAuthorization:
        return FanController::HelperState::unavailable("Управление вентиляторами недоступно: нет pkexec");
    }
    return {Case::notInstalled, {}};
}

} // namespace

FanController::FanController(Environment environment)
    : env_(std::move(environment)), main_(*env_.main), alive_(std::make_shared<FanController*>(this)),
      back_(main_) {
    const auto& args = env_.arguments;
    // With --render given, autoReinstalled_ starts true, so a failing helper is reported
    // unavailable rather than reinstalled.
    autoReinstalled_ = std::find(args.begin(), args.end(), "--render") != args.end();
    refreshHelper();
    // ping returns at once unless refreshHelper has just found the helper ready.
    ping(true);
    if (env_.sleepWake) {
        wakeObservation_ = env_.sleepWake->observeWake(guarded([this] { reapplyAfterWake(); }));
    }
}

FanController::~FanController() {
    // The wake observer and the heartbeat are dropped first so neither can fire during
    // destruction; the connection's invalidation handler only posts a guarded callback, skipped if
    // it runs after alive_ is gone.
    wakeObservation_.reset();
    heartbeat_.reset();
    if (connection_) {
        connection_->invalidate();
    }
}

std::function<void()> FanController::guarded(std::function<void()> work) {
    // The weak pointer stops locking once alive_ is destroyed with the controller, and the work is
    // then dropped.
    return [alive = std::weak_ptr<FanController*>(alive_), work = std::move(work)] {
        if (alive.lock()) {
            work();
        }
    };
}

void FanController::observe(std::function<void()> changed) {
    // Observers are only ever added; publish calls each of them in the order they were added.
    observers_.push_back(std::move(changed));
}

void FanController::publish() {
    for (const auto& o : observers_) {
        o();
    }
}

void FanController::setHelper(HelperState state) {
    helper_ = std::move(state);
    publish();
}

void FanController::setPreset(FanPreset preset) {
    preset_ = preset;
    publish();
}

void FanController::setMessage(std::optional<std::string> message) {
    message_ = std::move(message);
    publish();
}

void FanController::refreshHelper() {
    setHelper(stateOf(env_.service->status()));
}

void FanController::openApproval() {
    env_.service->openApproval();
}

void FanController::setRegistering(bool on) {
    registering_ = on;
    publish();
}

void FanController::runRegistration(std::function<void(std::optional<platform::DaemonError>)> done) {
    // Without a background runner the registration runs on the calling thread and done is called
    // before this returns.
    if (!env_.background) {
        done(env_.service->registerDaemon());
        return;
    }
    // pkexec waits for the owner's answer, however long it takes; the main thread keeps running.
    env_.background([service = env_.service, way = back_.way(), done = std::move(done)] {
        auto error = service->registerDaemon();
        // The result goes back through way, and done runs only if way is still open when the post
        // arrives.
        way->post([way, done, error] {
            if (way->open()) {
                done(error);
            }
        });
    });
}

void FanController::registerDaemon(std::function<void()> completion) {
    // A request made while one is in progress is dropped, and its completion is never called.
    if (registering_) {
        return;
    }
    setRegistering(true);
    runRegistration([this, completion](std::optional<platform::DaemonError> error) {
        registering_ = false;
        if (error) {
            // message_ and registering_ are set without publishing; the setHelper inside
            // refreshHelper then publishes them together with the new helper state in one
            // notification.
            message_ =
                fanFailureText(error->authorizationRefused ? FanFailure::installRefused : FanFailure::install,
                               error->description);
        }
        refreshHelper();
        if (helper_.kind == HelperState::Case::needsApproval) {
            env_.service->openApproval();
        }
        if (completion) {
            completion();
        }
    });
}

void FanController::dropConnection() {
    if (connection_) {
        // Bumping the counter makes the old connection's invalidation handler, which compares
        // against the number it was given, leave the next connection_ alone.
        ++connections_;
        auto old = std::move(connection_);
        connection_.reset();
        old->invalidate();
    }
}

void FanController::reinstall(std::function<void()> completion) {
    dropConnection();
    setRegistering(true);
    // The unregister result is ignored; its callback may come on another thread, so it posts the
    // guarded restart of registration to main_.
    env_.service->unregisterDaemon([main = &main_, next = guarded([this, completion] {
                                                       registerAttempt(registrationTries, completion);
                                                   })](std::optional<std::string>) { main->post(next); });
}

void FanController::registerAttempt(int tries, std::function<void()> completion) {
    runRegistration([this, tries, completion](std::optional<platform::DaemonError> error) {
        refreshHelper();
        // Asking again after the owner refused the authorization would only ask again and again.
        bool refused = error && error->authorizationRefused;
        // While the helper still shows as not installed, each retry waits registrationInterval:
        // starting at 3 tries allows up to three attempts. registering_ stays true the whole time.
        if (helper_.kind == HelperState::Case::notInstalled && tries >= 2 && !refused) {
            main_.after(registrationInterval,
                        guarded([this, tries, completion] { registerAttempt(tries - 1, completion); }));
            return;
        }
        registering_ = false;
        setMessage(std::nullopt);
        if (helper_.kind == HelperState::Case::needsApproval) {
            env_.service->openApproval();
        }
        // ping(true) checks the new helper from the start of the failure chain, and returns at
        // once unless the helper is now ready.
        ping(true);
        if (completion) {
            completion();
        }
    });
}

void FanController::ping(bool firstTry) {
    if (helper_.kind != HelperState::Case::ready) {
        return;
    }
    // Shared by the reply, error and timeout paths, so the timeout reports no answer only when
    // neither of the others ran first.
    auto answered = std::make_shared<bool>(false);
    auto handle = [this, alive = std::weak_ptr<FanController*>(alive_), answered,
                   firstTry](const std::string& reply) {
        if (!alive.lock()) {
            return;
        }
        *answered = true;
        // A reply not starting with "error:" counts as healthy and needs no action.
        if (reply.rfind("error:", 0) == 0) {
            pingFailed(fanStatusReplyText(reply), firstTry);
        }
    };
    auto failed = [this, alive = std::weak_ptr<FanController*>(alive_), answered,
                   firstTry](const std::string& error) {
        if (!alive.lock()) {
            return;
        }
        *answered = true;
        pingFailed(fanFailureText(FanFailure::connection, error), firstTry);
    };
    auto proxy = helperProxy(failed);
    if (proxy) {
        proxy->statusWithReply([main = &main_, handle](std::string reply) {
            main->post([handle, reply = std::move(reply)] { handle(reply); });
        });
    }
    // The timeout is armed even when no proxy could be had, so a failed connect also ends as no
    // answer after pingLimit.
    main_.after(pingLimit, guarded([this, answered, firstTry] {
                    if (!*answered) {
                        pingFailed(kNoAnswer, firstTry);
                    }
                }));
}

void FanController::pingFailed(const std::string& text, bool firstTry) {
    // Once the helper is no longer ready, for example already marked unavailable, further failures
    // are ignored.
    if (helper_.kind != HelperState::Case::ready) {
        return;
    }
    // Trace: the first failure drops the connection and pings again after secondPingDelay on a
    // fresh one; a second failure reinstalls once; after that, or from the start with --render,
    // the helper is marked unavailable with the failure text.
    if (firstTry) {
        dropConnection();
        main_.after(secondPingDelay, guarded([this] { ping(false); }));
    } else if (autoReinstalled_) {
        setHelper(HelperState::unavailable(text));
    } else {
        autoReinstalled_ = true;
        reinstall();
    }
}

std::shared_ptr<FanHelperProtocol> FanController::helperProxy(std::function<void(std::string)> errorHandler) {
    if (!connection_) {
        // The connection is made lazily; when connect gives nothing the caller gets nullptr and
        // sends nothing.
        connection_ = env_.connect();
        if (!connection_) {
            return nullptr;
        }
        // Forgets only this connection: a newer one may have taken its place (even at the same
        // address) by the time this runs.
        uint64_t mine = ++connections_;
        connection_->setInvalidationHandler([main = &main_, forget = guarded([this, mine] {
                                                                if (connections_ == mine) {
                                                                    connection_.reset();
                                                                }
                                                            })] { main->post(forget); });
    }
    // Proxy errors may come on another thread, so they are posted to main_ before errorHandler
    // runs.
    return connection_->remoteObjectProxy([main = &main_, errorHandler](std::string error) {
        main->post([errorHandler, error = std::move(error)] { errorHandler(error); });
    });
}

void FanController::apply(FanPreset preset, const std::vector<FanInfo>& fans) {
    // The preset is stored and published even when the helper is not ready, so reapplyAfterWake
    // and restoreAutoOnQuit see the chosen one.
    setPreset(preset);
    if (helper_.kind != HelperState::Case::ready) {
        return;
    }
    auto proxy = helperProxy([this, alive = std::weak_ptr<FanController*>(alive_)](std::string error) {
        if (alive.lock()) {
            setMessage(fanFailureText(FanFailure::connection, error));
        }
    });
    if (!proxy) {
        return;
    }
    for (const auto& fan : fans) {
        // A fan for which targetRPM gives nothing is set back to automatic, and that reply is
        // ignored.
        auto target = targetRPM(preset, fan.minRPM, fan.maxRPM);
        if (!target) {
            proxy->setFan(fan.id, "auto", 0, [](bool, std::string) {});
            continue;
        }
        proxy->setFan(
            fan.id, "manual", *target,
            [main = &main_, alive = std::weak_ptr<FanController*>(alive_), this](bool ok, std::string text) {
                main->post([alive, this, ok, text = std::move(text)] {
                    if (alive.lock()) {
                        // Each manual fan's reply sets or clears message_, so the last reply to
                        // arrive decides what is shown.
                        setMessage(ok ? std::nullopt
                                      : std::optional(fanFailureText(FanFailure::setting, text)));
                    }
                });
            });
    }
    // Resetting first keeps at most one heartbeat running, and automatic gets none; the proxy is
    // fetched on each tick, so a dropped connection is made again, and its errors are ignored.
    heartbeat_.reset();
    if (preset != FanPreset::automatic) {
        heartbeat_ = main_.every(heartbeatInterval, guarded([this] {
                                     if (auto p = helperProxy([](std::string) {})) {
                                         p->heartbeat();
                                     }
                                 }));
    }
}

void FanController::reapplyAfterWake() {
    if (preset_ != FanPreset::automatic) {
        // The stored preset is sent again with lastFans.
        apply(preset_, lastFans);
    }
}

void FanController::restoreAutoOnQuit() {
    if (preset_ == FanPreset::automatic || helper_.kind != HelperState::Case::ready) {
        return;
    }
    struct Signal {
        std::mutex mutex;
        std::condition_variable cv;
        bool raised = false;
        void raise() {
            std::lock_guard lock(mutex);
            raised = true;
            cv.notify_all();
        }
    };
    auto signal = std::make_shared<Signal>();
    auto deadline = std::chrono::steady_clock::now() + quitWait;
    // Both callbacks raise the signal directly instead of posting to main_, since this call blocks
    // its own thread until the signal or the deadline.
    if (auto proxy = helperProxy([signal](std::string) { signal->raise(); })) {
        proxy->resetAllWithReply([signal](bool) { signal->raise(); });
    }
    std::unique_lock lock(signal->mutex);
    // Without a proxy nothing raises the signal and the wait lasts until quitWait has passed; the
    // shared Signal stays alive for callbacks that arrive after this returns.
    signal->cv.wait_until(lock, deadline, [&] { return signal->raised; });
}

} // namespace welmo
