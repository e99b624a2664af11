/*
 * Files requests from an AI caller into the application's mailboxes and reads back their answers,
 * after checking the caller's input. Sources bundles the outside world as functions (machine
 * snapshot, running check, app lookup, own agent, config, working folder, clock, sleep):
 * Sources::machine supplies the real ones, and every operation takes a Sources so another set can
 * stand in. Each filing operation checks its input, builds a request, submits it, lets filedOrFail
 * turn an unwritten request into Failed, logs suggestions with logRequest and answers with the
 * object from filed. Caller mistakes throw BadInput; failures of the work itself throw Failed.
 */
#include "core/ai/AIOperations.hpp"

#include "core/apps/InstalledPrograms.hpp"
#include "core/common/Numbers.hpp"
#include "core/compact/CompactAdvice.hpp"
#include "core/disk/Cleanup.hpp"
#include "core/monitor/Sampler.hpp"
#include "core/monitor/Session.hpp"
#include "core/store/Mailboxes.hpp"
#include "core/store/StatusFile.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"
#include "platform/Folders.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace welmo::AIOperations {

namespace {

namespace fs = std::filesystem;
using WelmoStore::Mailbox;

constexpr double kFreshStatus = 20.0; // the application writes every 3 s
// Longest single sleep of waitForCapacity between snapshots, in seconds.
constexpr double kCapacityPoll = 3.0; // one sample of the application

// Strips ASCII whitespace at both ends, e.g. "  ab \n" gives b = 2 and last = 3, so "ab"; text of
// only whitespace gives "".
std::string trimmed(std::string_view s) {
    const char* space = " \t\n\r\v\f";
    size_t b = s.find_first_not_of(space);
    if (b == std::string_view::npos) {
        return "";
    }
    return std::string(s.substr(b, s.find_last_not_of(space) - b + 1));
}

// A reason that is empty after trimming is refused, so every filed suggestion carries readable
// words.
std::string reasonOf(const std::string& reason) {
    auto r = trimmed(reason);
    if (r.empty()) {
        throw BadInput("give a reason: the owner reads it");
    }
    return r;
}

// Compares by ICU case folding rather than bytewise, so non-ASCII names also match regardless of
// case.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return icu::UnicodeString::fromUTF8(a).caseCompare(icu::UnicodeString::fromUTF8(b),
                                                       U_FOLD_CASE_DEFAULT) == 0;
}

// "Notes.app" → "Notes"; a text without an extension stays as it is.
std::string withoutExtension(const std::string& s) {
    size_t dot = s.rfind('.');
    size_t slash = s.rfind('/');
    // Keeps text whose only dot starts it (".hidden") or sits in a folder name ("/Apps.d/Notes"),
    // since cutting there would not drop an extension.
    if (dot == std::string::npos || dot == 0 || (slash != std::string::npos && dot < slash)) {
        return s;
    }
    return s.substr(0, dot);
}

// {"a", "b"} gives "a, b"; an empty list gives "".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        out += (out.empty() ? "" : ", ") + p;
    }
    return out;
}

std::optional<int32_t> pidText(const std::string& s) {
    // The ten-digit limit keeps std::stoll within long long, so it cannot throw; "2147483648"
    // still passes this test and is refused below.
    if (s.empty() || s.size() > 10 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    long long v = std::stoll(s);
    // Pid 0 and values beyond int32_t are not pids: "0" and "2147483648" both give nullopt.
    if (v < 1 || v > INT32_MAX) {
        return std::nullopt;
    }
    return int32_t(v);
}

// Resolves typed text to one running program group, or nullptr when none matches.
const AppGroup* runningProgram(const std::string& typed, const WelmoSnapshot& snapshot) {
    const auto& apps = snapshot.apps;
    // Text of digits only is taken as a pid and never as a name, so this branch returns without
    // trying the name matches below.
    if (auto pid = pidText(typed)) {
        for (const auto& g : apps) {
            if (g.mainPid == *pid) {
                return &g;
            }
        }
        // A pid that is not a group's main pid is traced through its process to the group with the
        // same app name, and the same bundle ID when the process has one.
        for (const auto& p : snapshot.processes) {
            if (p.pid != *pid || !p.appName) {
                continue;
            }
            for (const auto& g : apps) {
                if (g.name == *p.appName && (!p.bundleID || g.bundleID == p.bundleID)) {
                    return &g;
                }
            }
        }
        return nullptr;
    }
    // An exact bundle path wins before any name match, so two programs with the same name stay
    // apart by path.
    for (const auto& g : apps) {
        if (g.bundlePath == typed) {
            return &g;
        }
    }
    const AppGroup* found = nullptr;
    // Matches the name, the name without an extension ("Notes.app" matches "Notes") or the bundle
    // ID, ignoring case; the loop runs over all groups so that a second match is seen.
    for (const auto& g : apps) {
        bool named = sameIgnoringCase(g.name, typed) || sameIgnoringCase(g.name, withoutExtension(typed)) ||
                     (g.bundleID && sameIgnoringCase(*g.bundleID, typed));
        if (named) {
            if (found) {
                // An ambiguous name is refused rather than guessed; the pid always resolves to one
                // group.
                throw BadInput("\"" + typed + "\" names more than one running program; give its pid");
            }
            found = &g;
        }
    }
    return found;
}

// Builds the BadInput text, listing each running program as "Notes (pid 412)" so the caller can
// retry with a pid.
std::string noSuchProgram(const std::string& typed, const std::vector<AppGroup>& apps) {
    std::string text = "no running program matches \"" + typed + "\"";
    if (apps.empty()) {
        return text + "; no program of the owner is running that could be quit";
    }
    std::vector<std::string> names;
    for (const auto& g : apps) {
        names.push_back(g.name + " (pid " + welmo::formatInteger(g.mainPid) + ")");
    }
    return text + "; running programs: " + joined(names);
}

void filedOrFail(bool written, Mailbox m) {
    if (written) {
        return;
    }
    // The write problem is reported first; the folder problem only when there is none.
    auto problem = WelmoStore::writeProblem();
    if (!problem) {
        problem = WelmoStore::folderProblem();
    }
    throw Failed("could not file the request in " + WelmoStore::pendingDirectory(m) +
                 (problem ? ": " + *problem : ""));
}

void logRequest(const char* kind, int32_t pid, const std::string& name, const std::string& reason) {
    WelmoStore::appendAction({welmo::Clock::now(), "ai", kind, pid, name, reason});
}

// The reply common to every filed request: id, mailbox folder, status "pending", and whether the
// application is running to act on it.
Compact::Value filed(Mailbox m, const std::string& id, const Sources& s) {
    Compact::Value v = Compact::Value::object();
    v["id"] = id;
    v["mailbox"] = std::string(WelmoStore::folderName(m));
    v["status"] = "pending";
    bool running = s.appRunning();
    v["app_running"] = running;
    if (!running) {
        v["note"] = "Tovik Welmo is not running: the owner sees the request only once it starts.";
    }
    return v;
}

// Resolves typed text to an absolute, normalised folder path: from "/a/b", "../x/" becomes "/a/x"
// after the trailing slash is dropped; "/" stays "/".
fs::path normalPath(const std::string& typed, const Sources& s, const char* what) {
    if (typed.empty()) {
        throw BadInput(std::string(what) + " is empty");
    }
    fs::path p(typed);
    if (p.is_relative()) {
        // Never read a relative path from "/" when the working folder is gone.
        auto here = s.currentDirectory();
        if (!here) {
            throw BadInput("the working folder is gone: give " + std::string(what) + " as an absolute path");
        }
        p = fs::path(*here) / p;
    }
    p = p.lexically_normal();
    std::string text = p.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    std::error_code ec;
    // The error code is ignored: any failure other than not_found leaves a type that is not a
    // directory, which throws BadInput below.
    auto status = fs::status(text, ec);
    // Nothing there is a failure of the work, as for disk-usage; something else there is bad input.
    if (status.type() == fs::file_type::not_found) {
        throw Failed(std::string(what) + " " + text + " does not exist");
    }
    if (!fs::is_directory(status)) {
        throw BadInput(std::string(what) + " " + text + " is not a folder");
    }
    return text;
}

} // namespace

// The real sources used outside tests.
Sources Sources::machine() {
    Sources s;
    s.snapshot = []() -> std::optional<WelmoSnapshot> {
        // A stored status from the application is preferred; failing that, the machine is sampled
        // here, and a sample with no processes counts as no snapshot.
        if (auto fresh = WelmoStore::readStatus(kFreshStatus)) {
            return fresh;
        }
        auto own = Sampler::snapshotOnce(WelmoConfig::load(), 1.0);
        if (own.processes.empty()) {
            return std::nullopt;
        }
        return own;
    };
    s.appRunning = [] { return WelmoStore::isAppRunning(); };
    // Looks the typed text up among the installed programs listed at the time of each call.
    s.findApp = [](const std::string& typed) {
        std::string home = platform::folders()->home();
        return Uninstall::findApp(typed,
                                  Uninstall::installedApps(false, home, Uninstall::applicationFolders(),
                                                           Uninstall::kListingSizeLimit));
    };
    s.myAgent = [] { return Session::myAgent(); };
    s.config = [] { return WelmoConfig::load(); };
    s.currentDirectory = [] { return platform::workingFolder(); };
    s.clock = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    s.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    return s;
}

// Nothing is filed unless every target resolves: the first unknown or ambiguous target throws
// before submission.
Compact::Value suggestQuit(const std::string& reason, const std::vector<std::string>& targets,
                           const Sources& s) {
    auto why = reasonOf(reason);
    if (targets.empty()) {
        throw BadInput("name at least one program to quit");
    }
    auto snapshot = s.snapshot();
    if (!snapshot) {
        throw Failed("could not sample the machine to find the programs");
    }
    std::vector<QuitSuggestion::Item> items;
    std::vector<std::string> names;
    for (const auto& t : targets) {
        auto typed = trimmed(t);
        const AppGroup* g = runningProgram(typed, *snapshot);
        if (!g) {
            throw BadInput(noSuchProgram(typed, snapshot->apps));
        }
        // Targets naming the same program, such as "Notes" and its pid, give one item, compared by
        // bundle path.
        if (std::none_of(items.begin(), items.end(),
                         [&](const QuitSuggestion::Item& i) { return i.bundlePath == g->bundlePath; })) {
            items.push_back({g->name, g->bundlePath, g->bundleID, g->mainPid, g->cpuPercent, g->memoryBytes});
            names.push_back(g->name);
        }
    }
    auto request = QuitSuggestion::make("ai", why, items);
    filedOrFail(WelmoStore::submitQuitSuggestion(request), Mailbox::suggestions);
    // The log names a pid only for a single item; several items are logged with pid 0.
    logRequest("suggested", items.size() == 1 ? items[0].mainPid : 0, joined(names), why);
    auto v = filed(Mailbox::suggestions, request.id, s);
    v["items"] = names;
    return v;
}

// Each id must be one of Cleanup's target or extra ids; an empty entry throws before the
// empty-list check, which only catches a list with no entries.
Compact::Value suggestCleanup(const std::string& reason, const std::vector<std::string>& itemIDs,
                              const Sources& s) {
    auto why = reasonOf(reason);
    std::vector<std::string> ids;
    for (const auto& i : itemIDs) {
        auto id = trimmed(i);
        if (id.empty()) {
            throw BadInput("a cleanup item id is empty");
        }
        const auto& known = Cleanup::targetIDs();
        const auto& extra = Cleanup::extraIDs();
        if (std::find(known.begin(), known.end(), id) == known.end() &&
            std::find(extra.begin(), extra.end(), id) == extra.end()) {
            throw BadInput("no cleanup item has the id \"" + id + "\" (cleanup-preview lists the items)");
        }
        ids.push_back(id);
    }
    if (ids.empty()) {
        throw BadInput("name at least one cleanup item id");
    }
    auto request = CleanupSuggestion::make(why, ids);
    filedOrFail(WelmoStore::submitCleanupSuggestion(request), Mailbox::cleanups);
    logRequest("cleanup_suggested", 0, joined(ids), why);
    auto v = filed(Mailbox::cleanups, request.id, s);
    v["item_ids"] = ids;
    return v;
}

// findApp decides what matches; a miss throws BadInput, and the request records the found program
// rather than the typed text.
Compact::Value suggestUninstall(const std::string& reason, const std::string& app, const Sources& s) {
    auto why = reasonOf(reason);
    auto typed = trimmed(app);
    if (typed.empty()) {
        throw BadInput("name the program to uninstall");
    }
    auto found = s.findApp(typed);
    if (!found) {
        throw BadInput("no installed program matches \"" + typed +
                       "\" (give its name or its bundle path; protected programs are never offered)");
    }
    auto request = UninstallSuggestion::make(why, *found);
    filedOrFail(WelmoStore::submitUninstallSuggestion(request), Mailbox::uninstalls);
    logRequest("uninstall_suggested", 0, found->name, why);
    auto v = filed(Mailbox::uninstalls, request.id, s);
    v["app"] = found->name;
    v["app_path"] = found->path;
    return v;
}

// Either path may be absent; those given are checked and normalised before filing, and the reply
// echoes them back as normalised.
Compact::Value scan(const std::optional<std::string>& volume, const std::optional<std::string>& path,
                    const Sources& s) {
    std::optional<std::string> volumePath, folder;
    if (volume) {
        volumePath = normalPath(*volume, s, "the volume");
    }
    if (path) {
        folder = normalPath(*path, s, "the folder");
    }
    auto request = WelmoStore::ScanRequest::make(volumePath, folder);
    filedOrFail(WelmoStore::submitScanRequest(request), Mailbox::scans);
    auto v = filed(Mailbox::scans, request.id, s);
    if (volumePath) {
        v["volume_path"] = *volumePath;
    }
    if (folder) {
        v["path"] = *folder;
    }
    return v;
}

// Looks the id up in order: quit, cleanup and uninstall suggestions, then scan answers, then
// pending scan requests, then damaged files; the first hit wins.
Compact::Value answer(const std::string& id) {
    if (!WelmoStore::isRequestId(id)) {
        throw BadInput("\"" + id +
                       "\" is not a request id (36 characters of upper-case hexadecimal digits and "
                       "hyphens, as a request printed it)");
    }
    if (auto r = WelmoStore::quitSuggestion(id)) {
        return welmo::json::toValue(*r);
    }
    if (auto r = WelmoStore::cleanupSuggestion(id)) {
        return welmo::json::toValue(*r);
    }
    if (auto r = WelmoStore::uninstallSuggestion(id)) {
        return welmo::json::toValue(*r);
    }
    if (auto text = WelmoStore::scanAnswer(id)) {
        // An answer that does not parse as JSON is still returned, wrapped with status "answered"
        // and its raw text.
        auto parsed = welmo::json::parse(*text);
        // As in the typed mailboxes: an answer filed under this name that names another request
        // belongs to that one, and is not printed for this id.
        bool another = parsed && parsed->is_object() && parsed->contains("id") && (*parsed)["id"] != id;
        // An answer naming another id falls through to the pending and damaged checks, and at last
        // to "no request".
        if (!another) {
            if (parsed) {
                return *parsed;
            }
            Compact::Value v = Compact::Value::object();
            v["id"] = id;
            v["status"] = "answered";
            v["answer"] = *text;
            return v;
        }
    }
    if (auto r = WelmoStore::pendingScanRequest(id)) {
        Compact::Value v = welmo::json::toValue(*r);
        v["status"] = "pending";
        return v;
    }
    if (auto file = WelmoStore::unreadableRequestFile(id)) {
        throw Failed("the request with id " + id + " is damaged: " + *file +
                     " does not read as that request");
    }
    throw Failed("no request with id " + id + " in any mailbox");
}

// A reason that is empty after trimming is replaced with a fixed one rather than refused, unlike
// the suggestions.
StopResult stop(int32_t pid, bool force, const std::string& reason, const Sources& s) {
    auto why = trimmed(reason);
    if (why.empty()) {
        why = "asked through tovwelmo";
    }
    return AIProcessControl::stop(pid, force, true, why, s.myAgent(), s.config());
}

// Samples until the load level is below overloaded or the time limit is reached; returns whether
// it is ready with a reply object built from the last snapshot.
Capacity waitForCapacity(double timeout, const Sources& s) {
    // Written as a negation so NaN is refused too, since every comparison with NaN is false.
    if (!(timeout >= 0)) {
        throw BadInput("the time limit must be 0 or more seconds");
    }
    const double start = s.clock();
    // At least one snapshot is always taken, so a limit of 0 answers from the current load at
    // once.
    for (;;) {
        auto snapshot = s.snapshot();
        if (!snapshot) {
            throw Failed("could not sample the machine");
        }
        // Clamped at 0 so a clock that steps back never yields a negative wait.
        const double waited = std::max(0.0, s.clock() - start);
        const LoadLevel level = snapshot->assessment.level;
        const bool ready = rank(level) < rank(LoadLevel::overloaded);
        if (ready || waited >= timeout) {
            Compact::Value v = Compact::Value::object();
            v["ready"] = ready;
            v["level"] = rawValue(level);
            v["waited_s"] = Compact::oneDecimal(waited);
            v["reasons"] = snapshot->assessment.reasons;
            v["advice"] = Compact::advice(*snapshot, s.myAgent());
            return {ready, v};
        }
        // Never sleeps past the limit: with a limit of 5 and 4 s waited, it sleeps 1 s instead of
        // 3.
        s.sleep(std::min(kCapacityPoll, timeout - waited));
    }
}

} // namespace welmo::AIOperations
