// The owner requests' real services, and the guards of the forced sweep of a program's processes.

#include "Tovik_Welmo/maintenance/model/BackgroundThreads.hpp"
#include "Tovik_Welmo/requests/model/LowDisk.hpp"
#include "Tovik_Welmo/requests/model/OwnerRequests.hpp"
#include "core/ai/QuitPlan.hpp"
#include "core/ai/Simulators.hpp"
#include "core/apps/InstalledPrograms.hpp"
#include "core/apps/LeftoversForRetry.hpp"
#include "core/compact/CompactDiskUsage.hpp"
#include "core/compact/CompactJson.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/disk/DiskVolumes.hpp"
#include "core/monitor/Sampler.hpp"
#include "platform/Files.hpp"
#include "platform/ProcessInfo.hpp"
#include "platform/Sound.hpp"

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <unistd.h>

namespace welmo {

namespace {

// The time budget handed to each disk scan, in the same units as the scan's budget parameter.
constexpr double kScanBudget = 300;
// How many levels of the scan report are kept in the compact answer.
constexpr int kScanDepth = 3;
// The length of one wait step, so that a stop request is noticed within about 0.2 s.
constexpr double kWatchStep = 0.2;

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

RequestServices RequestServices::application(std::function<int64_t()> lowDiskGB,
                                             std::function<void(const std::string&)> log) {
    RequestServices s;
    s.now = [] { return welmo::Clock::now(); };
    s.lowDiskGB = std::move(lowDiskGB);
    useBackgroundThreads(s);
    s.scanForAI = [](const WelmoStore::ScanRequest& r) {
        std::optional<DiskUsage::Volume> volume;
        // The volume is matched by exact path among the current volumes. A missing or unmatched
        // volume path leaves none, and the scan then runs without one.
        if (r.volumePath) {
            for (const auto& v : DiskUsage::volumes()) {
                if (v.path == *r.volumePath) {
                    volume = v;
                    break;
                }
            }
        }
        DiskUsage::Access access;
        access.fullDiskAccess = DiskUsage::hasFullDiskAccess();
        // What the scan may read: full disk access as the system reports it, and the user folders
        // the store allows.
        access.userFolders = WelmoStore::userFoldersAllowed();
        DiskUsage::Progress progress;
        // Cut short as the program ends: the answer then says the scan is not complete.
        std::stop_callback ending(BackgroundThreads::stopToken(), [&progress] { progress.cancel(); });
        // Capped by kScanBudget. The report is cut to kScanDepth levels before it is turned into
        // JSON text.
        auto report = DiskUsage::scan(r.path, volume, access, progress, DiskUsage::homePath(), kScanBudget);
        return Compact::jsonText(Compact::diskUsage(report, kScanDepth), false);
    };
    s.loadFailures = [] { return Uninstall::loadFailures(); };
    s.waitForExit = [](int32_t pid, double seconds) {
        // In short steps, so that the program's end need not wait the watch out.
        const auto stop = BackgroundThreads::stopToken();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // The exit check comes before the deadline test, so an exit seen in the last step still
        // counts. Even a zero timeout makes one 0.2 s check, and a 6 s watch is about 30 steps.
        for (;;) {
            if (QuitWatch::waitForExit(pid, kWatchStep)) {
                return true;
            }
            if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
        }
    };
    s.isAlive = [](int32_t pid) { return QuitWatch::isAlive(pid); };
    s.shutDownSimulators = [](bool force) -> std::pair<bool, std::string> {
        if (!force) {
            // A polite shutdown of every simulator, with the service's report passed on unchanged.
            return Simulators::shutdownAll(90);
        }
        auto [killed, left] = Simulators::killProcesses(10);
        std::string line = "killed " + std::to_string(killed) + " simulator processes";
        if (left >= 1) {
            line += ", " + std::to_string(left) + " left";
        }
        // A forced run counts as done only when no process is left. For example, 3 killed and 1
        // left gives "killed 3 simulator processes, 1 left" and false.
        return {left == 0, line};
    };
    // Spares this program's own executable (when its command line can be read) and the companion
    // tool (when it is found). Everything is worked out again on each call.
    s.sparedPids = [] {
        std::vector<std::string> ours;
        if (auto self = platform::processInfo()->commandLine(int32_t(::getpid()));
            self && !self->path.empty()) {
            ours.push_back(self->path);
        }
        if (auto tool = platform::auxiliaryExecutable("tovwelmo")) {
            ours.push_back(*tool);
        }
        return sweepExempt(int32_t(::getpid()), ours);
    };
    s.watchFolders = [](const std::string& root, const std::vector<std::string>& folders) {
        return platform::watchFolders(root, folders);
    };
    // A guarded path gives an empty list without any process lookup. The exemptions are computed
    // again for each sweep, through a copy of sparedPids.
    s.bundleProcesses = [spared = s.sparedPids](const std::string& bundlePath) {
        std::vector<int32_t> pids;
        if (!bundleMaySweep(bundlePath, DiskUsage::homePath())) {
            return pids;
        }
        auto exempt = spared();
        for (int32_t pid : Uninstall::runningPids(bundlePath)) {
            if (!exempt.count(pid)) {
                pids.push_back(pid);
            }
        }
        return pids;
    };
    s.log = std::move(log);
    return s;
}

bool bundleMaySweep(const std::string& bundlePath, const std::string& home) {
    static const char* const kSystem[] = {
        "/Applications",  "/Library",  "/System",    "/Users",       "/Volumes",   "/bin",
        "/boot",          "/dev",      "/etc",       "/home",        "/lib",       "/lib32",
        "/lib64",         "/libx32",   "/opt",       "/private",     "/proc",      "/root",
        "/run",           "/sbin",     "/snap",      "/srv",         "/sys",       "/tmp",
        "/usr",           "/usr/bin",  "/usr/lib",   "/usr/libexec", "/usr/local", "/usr/local/bin",
        "/usr/local/lib", "/usr/sbin", "/usr/share", "/var"};
    // A plain absolute spelling: something lies inside it exactly when it has at least one step.
    if (!platform::liesInside(bundlePath + "/x", bundlePath)) {
        return false;
    }
    // The home folder is guarded along with the fixed system folders.
    std::vector<std::string> guarded(std::begin(kSystem), std::end(kSystem));
    guarded.push_back(home);
    for (const auto& folder : guarded) {
        // Refuses a path that equals a guarded folder or lies above one. "/Applications" is
        // refused, and so is "/" because every guarded folder lies inside it, while
        // "/Applications/Foo.app" passes.
        if (bundlePath == folder || platform::liesInside(folder, bundlePath)) {
            return false;
        }
    }
    return true;
}

std::set<int32_t> sweepExempt(int32_t self, const std::vector<std::string>& executables) {
    auto info = platform::processInfo();
    std::set<int32_t> roots{self};
    // The full process listing is read only when there are executables to match.
    if (!executables.empty()) {
        for (int32_t pid : info->allPids()) {
            auto line = info->commandLine(pid);
            if (line && contains(executables, line->path)) {
                roots.insert(pid);
            }
        }
    }
    std::set<int32_t> exempt;
    for (int32_t pid : roots) {
        // Walks each root up its chain of parents. The walk stops at a pid below 1, at a pid
        // already exempt (so shared ancestors are walked once and a loop ends), or at a process
        // whose basics cannot be read. For example, 500 with parent 400, whose parent is 1, gives
        // {500, 400, 1}, and the walk ends there if the parent of 1 reads as 0.
        for (int32_t current = pid; current >= 1 && exempt.insert(current).second;) {
            auto basics = info->basics(current);
            if (!basics) {
                break;
            }
            current = basics->ppid;
        }
    }
    return exempt;
}

} // namespace welmo
