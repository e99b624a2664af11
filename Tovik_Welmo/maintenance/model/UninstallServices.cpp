/*
 * Builds the application's real UninstallServices, filling each service with a lambda over the
 * platform's process queries, the Uninstall core functions, the store and the clocks. `clock`
 * reads the monotonic steady clock in seconds and serves the model's deadlines and polling. `now`
 * gives the wall-clock time written into records. Background work and the main-thread hand-off
 * come from useBackgroundThreads. Each lookup of a running process asks the platform again by pid
 * and path, so the answers reflect the moment of the call.
 */
#include "Tovik_Welmo/maintenance/model/BackgroundThreads.hpp"
#include "Tovik_Welmo/maintenance/model/UninstallModel.hpp"
#include "core/apps/InstalledPrograms.hpp"
#include "core/apps/LeftoverSearch.hpp"
#include "core/apps/LeftoversForRetry.hpp"
#include "core/apps/UninstallRun.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/store/Mailboxes.hpp"
#include "platform/ProcessInfo.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace welmo {

namespace {

constexpr double kLeftoverSizeLimit = 20;

// The applications whose processes run from the program, each the first of its line: a helper
// started by another process of the program ends with it.
std::vector<std::shared_ptr<platform::RunningApp>> platformRunningApps(const std::string& path) {
    // std::binary_search below assumes pidsInside returns the pids in ascending order.
    auto apps = platform::apps();
    auto pids = apps->pidsInside(path);
    auto info = platform::processInfo();
    std::vector<std::shared_ptr<platform::RunningApp>> out;
    for (int32_t pid : pids) {
        // A pid whose details cannot be read is kept. A pid whose parent also runs from the
        // program is skipped. For example, pids {100, 101} where 101's parent is 100 yield only
        // 100's application.
        auto basics = info->basics(pid);
        if (basics && std::binary_search(pids.begin(), pids.end(), basics->ppid)) {
            continue;
        }
        // Pids that the platform does not map to an application running from this path are left
        // out.
        if (auto app = apps->find(pid, path)) {
            out.push_back(std::move(app));
        }
    }
    return out;
}

} // namespace

UninstallServices UninstallServices::application() {
    UninstallServices s;
    s.now = [] { return welmo::Clock::now(); };
    // Monotonic seconds, so deadlines are not shifted by changes to the wall clock.
    s.clock = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    s.pause = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    useBackgroundThreads(s);
    s.home = [] { return DiskUsage::homePath(); };
    s.list = [](const std::string& home) {
        return Uninstall::installedApps(false, home, Uninstall::applicationFolders(),
                                        Uninstall::kListingSizeLimit);
    };
    s.measure = [](std::vector<Uninstall::App>& apps) {
        Uninstall::measureSizes(apps, Uninstall::kWindowSizeLimit);
    };
    s.leftovers = [](const Uninstall::App& app, const std::vector<Uninstall::App>& apps,
                     const std::string& home) {
        return Uninstall::findLeftovers(app, apps, true, home, kLeftoverSizeLimit);
    };
    s.runningApps = platformRunningApps;
    // Asks again by pid and path, so a pid now used by a process outside the program counts as
    // ended.
    s.stillRuns = [](const platform::RunningApp& app, const std::string& path) {
        return platform::apps()->find(app.pid(), path) != nullptr;
    };
    s.runningPids = [](const std::string& path) { return Uninstall::runningPids(path); };
    // Force-terminates only if the pid still maps to an application inside the path; otherwise the
    // pid is skipped silently.
    s.kill = [](int32_t pid, const std::string& path) {
        if (auto app = platform::apps()->find(pid, path)) {
            app->forceTerminate();
        }
    };
    s.run = [](const std::string& path, const std::vector<std::string>& chosen, const std::string& reason,
               bool deleteNow, const std::string& home) {
        return Uninstall::run(path, chosen, "owner", reason, deleteNow, home, Uninstall::applicationFolders(),
                              true);
    };
    s.retry = [](const std::vector<Uninstall::Failure>& failures, bool deleteNow, const std::string& home) {
        return Uninstall::retry(failures, deleteNow, home, true);
    };
    s.loadFailures = [] { return Uninstall::loadFailures(); };
    s.saveFailures = [](const std::vector<Uninstall::Failure>& failures) {
        Uninstall::saveFailures(failures);
    };
    s.retryable = [](const Uninstall::Failure& f) { return f.isRetryable(); };
    s.answer = [](const UninstallSuggestion& s) { WelmoStore::answerUninstallSuggestion(s); };
    s.appendAction = [](const WelmoStore::Action& a) { WelmoStore::appendAction(a); };
    return s;
}

} // namespace welmo
