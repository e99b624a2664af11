// Saving the host's sessions for the host that follows it, and restoring them at start: the
// periodic and final saves, the saved form of a session, and the restore with its banner.
#include "core/common/Log.hpp"
#include "platform/Files.hpp"
#include "platform/Folders.hpp"
#include "platform/ProcessInfo.hpp"
#include "platform/Pty.hpp"
#include "term/host/ShellWords.hpp"
#include "term/host/TermHost.hpp"
#include "term/shell/ShellIntegration.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace welmo {
namespace {

using Steady = std::chrono::steady_clock;

constexpr std::string_view kReset =
    "\x1b[0m\x1b[r\x1b[?1049l\x1b[?25h\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l";
// A saved screen carries the state its program left (pen, character sets, margins, modes, saved
// cursor); the new shell under the banner starts from a fresh terminal's, the cursor left in place.
constexpr std::string_view kFreshState = "\x1b[!p\x1b[?5l\x1b[?12l\x1b[?9l\x1b[?1000l\x1b[?1002l\x1b[?1003l"
                                         "\x1b[?1004l\x1b[?1005l\x1b[?1006l\x1b[?1007l\x1b[?1015l\x1b[?2004l"
                                         "\x1b[20l\x1b[0 q";

// The first of the user's preferred languages: LANGUAGE's first entry, else the locale.
bool prefersRussian() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            return std::string_view(value).rfind("ru", 0) == 0;
        }
    }
    return false;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The group leader first, then its children.
std::vector<int32_t> leaderAndChildren(int32_t leader) {
    auto info = platform::processInfo();
    std::vector<int32_t> out{leader};
    for (int32_t pid : info->allPids()) {
        if (auto basics = info->basics(pid); basics && basics->ppid == leader) {
            out.push_back(pid);
        }
    }
    return out;
}

} // namespace

std::string TermHost::restoredBanner(bool russian, const std::optional<std::string>& command) {
    std::string line = russian ? "── Tovik Welmo: сессия восстановлена после перезапуска сервера сессий"
                               : "── Tovik Welmo: session restored after the session server restarted";
    if (command) {
        line += russian ? "; снова запускаю: " : "; running again: ";
        line += *command;
    }
    return line;
}

std::string TermHost::restoredScreen(const std::string& screen, const std::string& banner, int64_t cols) {
    std::string out(kReset);
    out += screen;
    // A screen saved on the alternate screen comes back on the main one, the banner below it.
    if (screen.find("\x1b[?1049h") != std::string::npos) {
        out += "\x1b[?1049l";
    }
    // Tab stops the old program set (its screen then clears them all) go back to every eighth
    // column; the soft reset after this forgets the cursor saved around it.
    if (screen.find("\x1b[3g") != std::string::npos) {
        out += "\x1b"
               "7\x1b[3g";
        for (int64_t c = 0; c < cols; c += 8) {
            out += "\x1b[" + std::to_string(c + 1) + "G\x1bH";
        }
        out += "\x1b"
               "8";
    }
    out += kFreshState;
    out += "\r\n\x1b[2m";
    out += banner;
    out += " ──\x1b[0m\r\n";
    return out;
}

std::optional<std::string> TermHost::restoredCommand(const SavedSession& saved) {
    if (!saved.command || !ShellWords::isQuoted(*saved.command)) {
        return std::nullopt;
    }
    auto command = TermSessionStore::resumeCommand(saved);
    if (!command || !ShellWords::isQuoted(*command)) {
        return std::nullopt;
    }
    return command;
}

std::vector<std::string> TermHost::liveIDs() const {
    std::vector<std::string> ids;
    for (const auto& id : order_) {
        if (sessions_.count(id)) {
            ids.push_back(id);
        }
    }
    return ids;
}

std::string TermHost::Session::savedScreen() const {
    using term::ScreenMirror;
    std::string screen = mirror->snapshot(kSnapshotScrollback, ScreenMirror::Unfinished::LeaveOut);
    // The store keeps the end of a screen too large for it. Wrapped lines drawn as one would all
    // move along from the cut on; rows of their own lose only the row it falls in.
    if (screen.size() > TermSessionStore::maxScreenBytes) {
        screen = mirror->snapshot(kSnapshotScrollback, ScreenMirror::Unfinished::LeaveOut,
                                  ScreenMirror::Wraps::Broken);
    }
    return screen;
}

SavedSession TermHost::savedSession(const Session& session) const {
    SavedSession saved;
    saved.id = session.id;
    saved.title = session.fixedTitle;
    saved.cols = session.cols;
    saved.rows = session.rows;
    int terminal = session.process->terminalDescriptor();
    pid_t group = terminal >= 0 ? platform::pty()->foregroundGroup(terminal) : 0;
    if (group > 0 && group != session.process->pid()) {
        // The program's own argument list, quoted for the shell: the line the shell reported and
        // the process table's joined text are neither safe nor whole enough to type again.
        if (auto line = platform::processInfo()->commandLine(group)) {
            saved.command = ShellWords::quote(line->arguments);
        }
        if (saved.command) {
            saved.claudeSession =
                TermSessionStore::claudeSessionID(leaderAndChildren(group), platform::folders()->home());
        }
    }
    saved.cwd = TermSessionStore::processDirectory(session.process->pid());
    if (!saved.cwd) {
        saved.cwd = session.cwd;
    }
    return saved;
}

void TermHost::armSave() {
    // While saves fail (a full disk, say) they are tried again less and less often.
    auto wait = savePeriod;
    for (int i = 0; i < saveFailures_ && wait < saveRetryLimit; ++i) {
        wait *= 2;
    }
    saveTimer_->expires_after(std::max(savePeriod, std::min(wait, saveRetryLimit)));
    saveTimer_->async_wait([this](boost::system::error_code ec) {
        if (ec || !saveTimer_) {
            return;
        }
        save(false);
        if (saveTimer_) {
            armSave();
        }
    });
}

void TermHost::save(bool force) {
    if (!store || shuttingDown_ || stopped_) {
        return;
    }
    auto ids = liveIDs();
    if (!force && ids == savedIDs_ && std::none_of(ids.begin(), ids.end(), [this](const std::string& id) {
            return sessions_.at(id)->dirty;
        })) {
        return;
    }
    std::map<std::string, std::string> screens;
    std::vector<SavedSession> list;
    for (const auto& id : ids) {
        Session& s = *sessions_.at(id);
        if (force || s.dirty || std::find(savedIDs_.begin(), savedIDs_.end(), id) == savedIDs_.end()) {
            screens[id] = s.savedScreen();
        }
        list.push_back(savedSession(s));
    }
    auto result = store->save(list, screens);
    // Only what reached the disk counts as saved: the rest stays dirty (or unlisted) for the
    // next save.
    if (result.listWritten) {
        for (const auto& [id, screen] : screens) {
            if (!result.unsavedScreens.count(id)) {
                sessions_.at(id)->dirty = false;
            }
        }
        savedIDs_ = ids;
    }
    noteSave(result);
}

void TermHost::noteSave(const TermSessionStore::SaveResult& result) {
    if (result.ok()) {
        if (saveFailures_ > 0) {
            log::warning("terminal sessions saved again in " + store->directory() + " after " +
                         std::to_string(saveFailures_) + " failed saves");
        }
        saveFailures_ = 0;
        return;
    }
    if (saveFailures_++ == 0) {
        log::warning("terminal sessions not saved in " + store->directory() + ": " +
                     std::strerror(result.error) + "; the save is tried again");
    }
}

bool TermHost::saveForExit() {
    return onQueue([this] {
        if (!store || shuttingDown_ || stopped_) {
            return true;
        }
        shuttingDown_ = true;
        std::vector<SavedSession> list;
        std::map<std::string, std::string> screens;
        for (const auto& id : liveIDs()) {
            const Session& s = *sessions_.at(id);
            list.push_back(savedSession(s));
            screens[id] = s.savedScreen();
        }
        auto now = Steady::now();
        for (const auto& ended : recentlyEnded_) {
            bool listed = std::any_of(list.begin(), list.end(),
                                      [&](const SavedSession& s) { return s.id == ended.saved.id; });
            if (now - ended.when < endedKept && !listed) {
                list.push_back(ended.saved);
                screens[ended.saved.id] = ended.screen;
            }
        }
        auto result = store->save(list, screens);
        if (!result.ok()) {
            log::warning("the final save of the terminal sessions in " + store->directory() +
                         " failed: " + std::strerror(result.error));
            return false;
        }
        return true;
    });
}

void TermHost::recordEnded(const Session& session) {
    if (!store) {
        return;
    }
    auto now = Steady::now();
    recentlyEnded_.erase(std::remove_if(recentlyEnded_.begin(), recentlyEnded_.end(),
                                        [&](const Ended& e) { return now - e.when > endedKept; }),
                         recentlyEnded_.end());
    recentlyEnded_.push_back(Ended{savedSession(session), session.savedScreen(), now});
}

void TermHost::restore() {
    if (!store) {
        return;
    }
    // Temporary files of a host killed while it saved.
    platform::removeStaleTemporaries(store->directory(), std::chrono::seconds(60));
    bool russian = prefersRussian();
    // Without prompt marks nothing would ever type the command: the banner then promises none.
    std::string shellName = shell.substr(shell.rfind('/') + 1);
    bool marksPrompts = ShellIntegration::isEnabled() && (shellName == "zsh" || shellName == "bash");
    for (auto& [saved, screen] : store->load()) {
        if (sessions_.count(saved.id)) {
            continue;
        }
        auto command = marksPrompts ? restoredCommand(saved) : std::nullopt;
        std::string replay = restoredScreen(screen, restoredBanner(russian, command), saved.cols);
        std::optional<std::string> folder;
        if (saved.cwd && isDirectory(*saved.cwd)) {
            folder = saved.cwd;
        }
        auto session = createSession(saved.id, folder, std::nullopt, saved.cols, saved.rows, replay);
        if (!session) {
            continue;
        }
        session->fixedTitle = saved.title;
        // Typed at the new shell's first prompt mark, and only then: before it the shell may not
        // read its input as a command line yet.
        session->pendingCommand = command;
    }
    save(true);
}

} // namespace welmo
