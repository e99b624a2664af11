#pragma once
// A system daemon registered with the system's service management on the owner's request. On
// Linux it is a systemd unit installed once through pkexec: registered means the unit is installed,
// approval means it is enabled, and without systemd or pkexec there is no service management.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace welmo::platform {

enum class DaemonStatus {
    notRegistered,
    enabled,
    requiresApproval, // installed but not enabled
    notFound,
    noServiceManager, // no systemd running
    noAuthorization,  // no pkexec to install with
};

struct DaemonError {
    std::string description;
    bool authorizationRefused = false; // the owner dismissed or failed the authorization
};

class DaemonService {
  public:
    virtual ~DaemonService() = default;
    virtual DaemonStatus status() = 0;
    // Blocks while the owner answers the authorization; the failure, or nothing.
    virtual std::optional<DaemonError> registerDaemon() = 0;
    // Returns at once; `done` gets the failure (or nothing) on another thread when it has finished.
    virtual void unregisterDaemon(std::function<void(std::optional<std::string>)> done) = 0;
    // Where the owner approves the daemon (the system's login-items settings); returns at once.
    virtual void openApproval() = 0;
};

struct SystemdDaemonOptions {
    std::string unit;       // "tovik-welmo-fan-helper.service"
    std::string program;    // the helper binary, given to pkexec with install, uninstall or enable
    std::string root = "/"; // where /etc, /usr/lib and /run are looked up (a fixture in tests)
    std::string pkexec = "/usr/bin/pkexec";
};

std::shared_ptr<DaemonService> makeSystemdDaemonService(const SystemdDaemonOptions& options);

} // namespace welmo::platform
