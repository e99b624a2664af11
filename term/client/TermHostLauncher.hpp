#pragma once
// The application's blocking ways to the session host: make sure one listens (starting the
// companion tool's "term-host" when none answers), ask a running one for its version and number
// of sessions, and capture an older host's sessions into the saved-session store. Each takes a
// time limit in seconds and reports failure as false or nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

class TermSessionStore;

namespace TermHostLauncher {

struct ProbeResult {
    std::optional<std::string> version;
    int64_t sessions = 0;
    // The programs in the foreground of the sessions that run one, in the host's order.
    std::vector<std::string> foreground;
    // Every session's id, in the host's order.
    std::vector<std::string> ids;
};

// True once a host of this user accepts connections on the socket. The host is started with its
// standard streams on /dev/null, in a session of its own, with this process's environment; it
// outlives this process and is never waited for.
bool ensureRunning(const std::string& toolPath, const std::string& socketPath, double limit);

// "hello" as "probe", then "list": the version the host announced and its number of sessions.
std::optional<ProbeResult> probe(const std::string& socketPath, double limit);

// Attaches to every session of the host (without resizing it), takes its screen, detaches, and
// saves the sessions with their screens. False, with nothing written, unless the list and every
// screen arrived within the limit.
bool capture(const std::string& socketPath, const TermSessionStore& store, double limit);

} // namespace TermHostLauncher
} // namespace welmo
