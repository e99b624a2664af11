#pragma once
// A daemon service whose status the test sets; registering can change it and can be held until the
// test releases it, and unregistering finishes when the test says so (or at once).

#include "platform/DaemonService.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace welmo::platform::fake {

class FakeDaemonService final : public DaemonService {
  public:
    DaemonStatus status() override {
        ++statusReads;
        return current;
    }
    std::optional<DaemonError> registerDaemon() override {
        {
            // Held: waits, as pkexec waits for the owner's answer, until the test lets it go.
            std::unique_lock lock(gate_);
            registrationWaiting = held_;
            opened_.wait(lock, [this] { return !held_; });
            registrationWaiting = false;
        }
        ++registrations;
        if (afterRegister) {
            current = *afterRegister;
        }
        return registerError;
    }
    void unregisterDaemon(std::function<void(std::optional<std::string>)> done) override {
        ++unregistrations;
        if (finishUnregisterAtOnce) {
            done(std::nullopt);
        } else {
            unfinished.push_back(std::move(done));
        }
    }
    void openApproval() override { ++approvalsOpened; }

    // Registering waits from now on until released.
    void holdRegistration() {
        std::lock_guard lock(gate_);
        held_ = true;
    }
    void releaseRegistration() {
        {
            std::lock_guard lock(gate_);
            held_ = false;
        }
        opened_.notify_all();
    }

    // Finishes the waiting unregistrations.
    void finishUnregister() {
        auto waiting = std::move(unfinished);
        unfinished.clear();
        for (auto& done : waiting) {
            done(std::nullopt);
        }
    }

    DaemonStatus current = DaemonStatus::notRegistered;
    std::optional<DaemonStatus> afterRegister;
    std::optional<DaemonError> registerError;
    bool finishUnregisterAtOnce = true;
    std::vector<std::function<void(std::optional<std::string>)>> unfinished;
    int statusReads = 0;
    int registrations = 0;
    int unregistrations = 0;
    int approvalsOpened = 0;
    // True while a held registration waits.
    std::atomic<bool> registrationWaiting{false};

  private:
    std::mutex gate_;
    std::condition_variable opened_;
    bool held_ = false;
};

} // namespace welmo::platform::fake
