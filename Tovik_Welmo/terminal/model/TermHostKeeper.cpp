/*
 * Decides whether the terminal session host is kept, and tries to replace a running host whose
 * version differs from this application's. check reads the install path, the TOVIK_HOST_KEEPER
 * variable and the remote setting on the calling thread, then posts ensureHost to the background
 * queue. ensureHost may stop and log an outdated host, and posts a connect back to the main queue
 * when the host is needed.
 */
#include "Tovik_Welmo/terminal/model/TermHostKeeper.hpp"

#include "term/client/TermHostRefresh.hpp"

namespace welmo {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    // An empty prefix matches nothing, and compare treats a text shorter than the prefix as
    // unequal.
    return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

TermHostKeeper::TermHostKeeper(TermHostKeeperServices services) : services_(std::move(services)) {}

bool TermHostKeeper::keepsHost(const std::string& applicationPath, const std::string& home,
                               const std::optional<std::string>& variable) {
    // Only the exact value "1" forces keeping; any other value falls through to the path checks.
    if (variable && *variable == "1") {
        return true;
    }
    // The installed places: the two application folders, and on Linux the install prefixes a
    // package or "cmake --install" uses. A build folder or an unpacked archive elsewhere does not.
    for (const std::string& prefix :
         {std::string("/Applications/"), std::string("/usr/"), std::string("/opt/")}) {
        if (startsWith(applicationPath, prefix)) {
            return true;
        }
    }
    if (!home.empty()) {
        for (const char* below : {"/Applications/", "/.local/"}) {
            // For example, home /home/u with path /home/u/.local/bin/app matches /home/u/.local/.
            if (startsWith(applicationPath, home + below)) {
                return true;
            }
        }
    }
    return false;
}

std::string TermHostKeeper::restartDetail(const std::optional<std::string>& old, const std::string& own,
                                          int64_t sessions) {
    // For example, no old version, own "2.1" and 3 sessions give kUnknownVersion → 2.1 · 3; with
    // zero sessions the count is left off.
    std::string detail = old.value_or(kUnknownVersion) + " → " + own;
    if (sessions > 0) {
        detail += " · " + std::to_string(sessions);
    }
    return detail;
}

void TermHostKeeper::check() {
    bool keep = keepsHost(services_.applicationPath(), services_.homeFolder(),
                          services_.environment("TOVIK_HOST_KEEPER"));
    bool remote = services_.remoteEnabled();
    // Only the first check after construction may restore the saved layout's windows.
    bool first = !checked_;
    checked_ = true;
    bool restore = keep && first && services_.layoutHasWindows();
    services_.background->post([this, keep, remote, restore] { ensureHost(keep, remote, restore); });
}

bool TermHostKeeper::replaceOutdated() {
    std::string socket = services_.socketPath();
    auto answer = services_.probe(socket, kProbeLimit);
    if (!answer) {
        return false;
    }
    std::string own = services_.ownVersion();
    if (answer->version && *answer->version == own) {
        return false;
    }
    // Stopping the host ends every program it runs: while one runs in the foreground of a session
    // (an editor, a build), the old host stays and the next check tries again.
    if (!answer->foreground.empty()) {
        return false;
    }
    // With live sessions on a version for which supportsCapture is false, capture must succeed
    // before the host is stopped.
    if (answer->sessions > 0 && !TermHostRefresh::supportsCapture(answer->version)) {
        if (!services_.capture(socket, kCaptureLimit)) {
            return false;
        }
    }
    auto stopped = services_.stopHosts(kStopLimit);
    WelmoStore::Action entry;
    entry.date = services_.now();
    entry.actor = "welmo";
    entry.kind = "term_host_restart";
    // The logged pid is 0 when stopHosts reports no process.
    entry.pid = stopped.empty() ? 0 : stopped.front();
    entry.name = "tovwelmo term-host";
    entry.detail = restartDetail(answer->version, own, answer->sessions);
    services_.appendAction(entry);
    return true;
}

void TermHostKeeper::ensureHost(bool keep, bool remote, bool restore) {
    if (keep) {
        bool restarted = replaceOutdated();
        bool saved = services_.hasSavedSessions();
        // A kept host is connected to only if remote access is on, it was just restarted, sessions
        // are saved or the layout is being restored.
        if (!remote && !restarted && !saved && !restore) {
            return;
        }
    } else if (!remote) {
        return;
    }
    services_.mainQueue->post([this, restore] { services_.connect(restore); });
}

} // namespace welmo
