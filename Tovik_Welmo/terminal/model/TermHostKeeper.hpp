#pragma once
// Keeps the session host useful: after an update it replaces a host of another version with one of
// the application's own (saving an old host's sessions first when that host cannot save them
// itself), connects the terminal client when remote access or saved sessions need a running host,
// and on the first check of the process brings the saved terminal windows back. Its one visible
// trace is an entry in the action log.

#include "core/common/Date.hpp"
#include "core/common/Executor.hpp"
#include "core/store/WelmoStore.hpp"
#include "term/client/TermHostLauncher.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

struct TermHostKeeperServices {
    // Where the running application lies, and the user's home folder.
    std::function<std::string()> applicationPath;
    std::function<std::string()> homeFolder;
    std::function<std::optional<std::string>(const std::string& name)> environment;
    std::function<bool()> remoteEnabled;
    // The saved terminal layout holds at least one window.
    std::function<bool()> layoutHasWindows;
    std::function<std::string()> socketPath;
    std::function<std::optional<TermHostLauncher::ProbeResult>(const std::string& socket, double limit)>
        probe;
    // Saves the host's sessions into the saved-sessions folder.
    std::function<bool(const std::string& socket, double limit)> capture;
    std::function<std::vector<int32_t>(double limit)> stopHosts;
    std::function<bool()> hasSavedSessions;
    std::function<std::string()> ownVersion;
    std::function<void(const WelmoStore::Action&)> appendAction;
    std::function<Date()> now;
    // Connects the terminal client, then rebuilds the saved windows when asked to; on the main queue.
    std::function<void(bool restore)> connect;
    // Where the blocking work runs, and where its end comes back.
    Executor* background = nullptr;
    Executor* mainQueue = nullptr;
};

class TermHostKeeper {
  public:
    static constexpr double kProbeLimit = 3.0;
    static constexpr double kCaptureLimit = 8.0;
    static constexpr double kStopLimit = 5.0;
    // What an old host that reported no version is called in the log.
    static constexpr const char* kUnknownVersion = "< 1.9.7";

    explicit TermHostKeeper(TermHostKeeperServices services);

    // On the main queue: decides, then does the blocking work on the background queue.
    void check();
    // The blocking part, on the background queue.
    void ensureHost(bool keep, bool remote, bool restore);

    // Whether this copy of the application keeps the host: an installed copy, or the variable.
    static bool keepsHost(const std::string& applicationPath, const std::string& home,
                          const std::optional<std::string>& variable);
    // The log entry's detail: "old → new", and " · N" when the old host had sessions.
    static std::string restartDetail(const std::optional<std::string>& old, const std::string& own,
                                     int64_t sessions);

  private:
    // Replaces a host of another version; true when one was stopped.
    bool replaceOutdated();

    TermHostKeeperServices services_;
    bool checked_ = false;
};

} // namespace welmo
