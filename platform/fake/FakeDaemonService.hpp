#pragma once
// A daemon service whose status the test sets; registering can change it, and unregistering
// finishes when the test says so (or at once).

#include "platform/DaemonService.hpp"

#include <vector>

namespace welmo::platform::fake {

class FakeDaemonService final : public DaemonService {
  public:
    DaemonStatus status() override {
        ++statusReads;
        return current;
    }
    std::optional<DaemonError> registerDaemon() override {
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
};

} // namespace welmo::platform::fake
