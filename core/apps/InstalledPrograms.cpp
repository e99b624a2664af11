/*
 * Lists the owner's installed programs: bundles from the application folders and their direct
 * sub-folders, then the owner's desktop applications, each marked running or not, optionally
 * measured in parallel and sorted. Running state comes from OwnProcesses, built from one read of
 * the process table, which is the test source when set; processes that read left without an
 * executable are asked of the platform one program at a time. The file also holds the typed-name
 * lookup findApp and the plain text order used to sort programs and leftovers.
 */
#include "core/apps/InstalledPrograms.hpp"

#include "core/apps/InstalledApps.hpp"
#include "core/apps/LeftoverSearch.hpp"
#include "core/apps/ProtectedBundleIDs.hpp"
#include "core/apps/UnicodeTrim.hpp"
#include "core/common/PropertyList.hpp"
#include "core/disk/CleanupFiles.hpp"
#include "core/disk/DiskReport.hpp"
#include "core/monitor/ProcessTable.hpp"
#include "platform/Apps.hpp"
#include "platform/DesktopEntries.hpp"
#include "platform/Files.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

namespace welmo::Uninstall {

namespace {

// Never destroyed: a thread of its own may still list the programs while the program exits.
std::mutex& gSourceMutex = *new std::mutex;
ProcessTableSource& gSource = *new ProcessTableSource;

std::map<int32_t, ProcessReading> processTable() {
    ProcessTableSource source;
    {
        std::lock_guard lock(gSourceMutex);
        // Copied under the lock and called outside it; with no source set the real table is read.
        source = gSource;
    }
    return source ? source() : ProcessTable::read(2.0);
}

// The owner's processes by the application they run from, as one read of the table names them. A
// read that ran out of its time on a busy machine, or met a process another read was asking about,
// leaves some of them without their executable: those are asked of the platform one program at a
// time, which waits on no process, so such a read never makes a running copy look ended.
class OwnProcesses {
  public:
    OwnProcesses() {
        const uint32_t me = ::getuid();
        for (const auto& [pid, reading] : processTable()) {
            // Only processes of the current user count.
            if (reading.uid != me) {
                continue;
            }
            // A process without an executable is kept aside and asked about per program in of()
            // and runs().
            if (reading.path.empty()) {
                unnamed_.push_back(pid);
            } else if (auto app = ProcessTable::application(reading.path)) {
                byApp_[*app].push_back(pid);
            }
        }
    }

    // Ascending, as the table lists them.
    std::vector<int32_t> of(const std::string& appPath) const {
        auto it = byApp_.find(appPath);
        auto pids = it == byApp_.end() ? std::vector<int32_t>{} : it->second;
        if (!unnamed_.empty()) {
            auto apps = platform::apps();
            for (int32_t pid : unnamed_) {
                if (apps->find(pid, appPath)) {
                    pids.push_back(pid);
                }
            }
            // The unnamed matches were appended after the named ones, so the sort restores
            // ascending order.
            std::sort(pids.begin(), pids.end());
        }
        return pids;
    }
    bool runs(const std::string& appPath) const {
        if (byApp_.contains(appPath)) {
            return true;
        }
        // The platform is fetched only when unnamed processes exist; with none, any_of calls the
        // lambda on nothing and the null pointer is never used.
        auto apps = unnamed_.empty() ? nullptr : platform::apps();
        return std::any_of(unnamed_.begin(), unnamed_.end(),
                           [&](int32_t pid) { return apps->find(pid, appPath) != nullptr; });
    }
    // Only the applications the table named.
    std::set<std::string> named() const {
        std::set<std::string> apps;
        for (const auto& [app, pids] : byApp_) {
            apps.insert(app);
        }
        return apps;
    }

  private:
    std::map<std::string, std::vector<int32_t>> byApp_;
    std::vector<int32_t> unnamed_;
};

using Cleanup::files::isFolder;
using Cleanup::files::isLink;

std::vector<std::string> namesIn(const std::string& folder) {
    return platform::folderEntries(folder).value_or(std::vector<std::string>{});
}

std::string nfc(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return text;
    }
    icu::UnicodeString out = n->normalize(icu::UnicodeString::fromUTF8(text), status);
    std::string bytes;
    return U_FAILURE(status) ? text : out.toUTF8String(bytes);
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return icu::UnicodeString::fromUTF8(a).caseCompare(icu::UnicodeString::fromUTF8(b),
                                                       U_FOLD_CASE_DEFAULT) == 0;
}

// Tabs and Unicode space separators go from both ends; line breaks stay.
std::string trimmedBlanks(const std::string& text) {
    return trimmedWhere(text, [](char32_t c) { return u_isblank(UChar32(c)) != 0; });
}

std::string withoutLastExtension(const std::string& text) {
    // Only a dot inside the last component counts, and not one that starts it: "Foo.app" gives
    // "Foo", while ".hidden", "a/.b" and "x.d/name" come back unchanged.
    auto slash = text.rfind('/');
    auto dot = text.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
        dot == (slash == std::string::npos ? 0 : slash + 1)) {
        return text;
    }
    return text.substr(0, dot);
}

// Runs work(i) for every index on as many threads as the machine has cores.
template <class Work> void forEachInParallel(size_t count, Work work) {
    // No more threads than items, and at least one core even when the count of cores is unknown;
    // zero items start no thread.
    size_t threads = std::min<size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<size_t> next{0};
    // The jthreads join when the pool goes out of scope, so every work(i) has finished before the
    // function returns and the captured `next` and `work` outlive them.
    std::vector<std::jthread> pool;
    for (size_t t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            // The atomic counter hands out each index exactly once across the threads.
            for (size_t i = next++; i < count; i = next++) {
                work(i);
            }
        });
    }
}

} // namespace

const std::vector<std::string>& applicationFolders() {
    static const std::vector<std::string> folders{"/Applications", "~/Applications"};
    return folders;
}

std::vector<App> installedApps(bool measure, const std::string& home, const std::vector<std::string>& folders,
                               double sizeLimit) {
    // A set source replaces the whole scan.
    if (auto source = installedAppsSource()) {
        return source(measure, home, folders, sizeLimit);
    }
    std::vector<std::string> candidates;
    for (auto folder : folders) {
        if (folder.starts_with("~")) {
            // With home "/Users/x", "~/Applications" becomes "/Users/x/Applications".
            folder = home + folder.substr(1);
        }
        for (const auto& name : namesIn(folder)) {
            // Hidden entries are skipped at the top level only.
            if (name.starts_with(".")) {
                continue;
            }
            std::string path = folder + "/" + name;
            // Links and non-folders are skipped, so no bundle is reached through a link.
            if (!isFolder(path) || isLink(path)) {
                continue;
            }
            if (name.ends_with(".app")) {
                candidates.push_back(path);
                continue;
            }
            // One ordinary sub-folder down, hidden names included; never the inside of a bundle.
            for (const auto& entry : namesIn(path)) {
                std::string inner = path + "/" + entry;
                if (entry.ends_with(".app") && isFolder(inner) && !isLink(inner)) {
                    candidates.push_back(inner);
                }
            }
        }
    }
    // One read of the process table serves every program of this listing.
    OwnProcesses own;
    auto running = own.named();
    std::vector<App> apps;
    for (const auto& path : candidates) {
        // A protected bundle gives nothing and is left out.
        if (auto app = appInfo(path, running)) {
            apps.push_back(std::move(*app));
        }
    }
    // Desktop applications are added only with a home folder, which desktopAppInfo needs.
    if (auto entries = platform::desktopEntries(); entries && !home.empty()) {
        for (const auto& desktop : entries->applications()) {
            if (auto app = desktopAppInfo(desktop->path, home, running)) {
                apps.push_back(std::move(*app));
            }
        }
    }
    for (auto& app : apps) {
        // Programs the table left unnamed are still caught through the per-program platform
        // lookup.
        app.running = app.running || own.runs(app.path);
    }
    if (measure) {
        // Measured before sorting, since the sort puts larger programs first.
        measureSizes(apps, sizeLimit);
    }
    sortApps(apps);
    return apps;
}

std::optional<App> appInfo(const std::string& bundlePath, const std::set<std::string>& running) {
    App app;
    app.path = bundlePath;
    // An unreadable Info.plist leaves identifier and version absent but still lists the bundle.
    if (auto plist = readPropertyList(bundlePath + "/Contents/Info.plist")) {
        app.bundleID = plist->stringFor("CFBundleIdentifier");
        if (app.bundleID && protectedBundleIDs().contains(*app.bundleID)) {
            return std::nullopt;
        }
        app.version = plist->stringFor("CFBundleShortVersionString");
    }
    app.name = bundlePath.substr(bundlePath.rfind('/') + 1);
    // Every ".app" in the last component goes: "My.app Tools.app" becomes "My Tools".
    for (size_t at; (at = app.name.find(".app")) != std::string::npos;) {
        app.name.erase(at, 4);
    }
    app.lastUsed = lastUsedDate(bundlePath);
    app.running = running.contains(bundlePath);
    return app;
}

std::optional<App> desktopAppInfo(const std::string& path, const std::string& home,
                                  const std::set<std::string>& running) {
    // Bundles, paths inside a bundle and shared folders are refused before any file is touched.
    if (home.empty() || path.ends_with(".app") || path.find(".app/") != std::string::npos ||
        platform::desktop::isSharedFolder(path, home)) {
        return std::nullopt;
    }
    // The path as the entries give it has no links; it must also be its own spelling here.
    if (standardizedPath(path, home) != path || resolvedPath(path) != path) {
        return std::nullopt;
    }
    // The home folder may be reached through a link; a path below either spelling counts as inside
    // it.
    auto realHome = resolvedPath(home);
    bool inHome = path.starts_with(home + "/") || (realHome && path.starts_with(*realHome + "/"));
    struct stat st;
    // lstat judges the path itself rather than a link's target; only the owner's regular files and
    // folders pass.
    if (!inHome || ::lstat(path.c_str(), &st) != 0 || st.st_uid != ::getuid() ||
        !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        return std::nullopt;
    }
    auto entries = platform::desktopEntries();
    auto desktop = entries ? entries->application(path) : nullptr;
    if (!desktop) {
        return std::nullopt;
    }
    App app;
    app.path = path;
    app.name = desktop->name;
    app.bundleID = desktop->id;
    // An empty icon leaves the field unset.
    if (!desktop->icon.empty()) {
        app.icon = desktop->icon;
    }
    app.running = running.contains(path);
    return app;
}

std::optional<Date> lastUsedDate(const std::string&) {
    return std::nullopt;
}

std::set<std::string> runningAppPaths() {
    return OwnProcesses().named();
}

std::vector<int32_t> runningPids(const std::string& bundlePath) {
    return OwnProcesses().of(bundlePath);
}

bool runs(const std::string& appPath) {
    return OwnProcesses().runs(appPath);
}

std::vector<std::optional<int64_t>> measurePaths(const std::vector<std::string>& paths,
                                                 const std::vector<size_t>& chosen, double limit) {
    // One slot per path; indexes not chosen stay absent.
    std::vector<std::optional<int64_t>> slots(paths.size());
    std::mutex slotsMutex;
    forEachInParallel(chosen.size(), [&](size_t i) {
        size_t index = chosen[i];
        auto kib = DiskReport::duBytes(paths[index], limit);
        std::optional<int64_t> bytes;
        // A figure past the byte range cannot come from a real bundle; it counts as no size.
        if (kib && *kib >= 0 && *kib <= INT64_MAX / 1024) {
            // The figure is in KiB: 4 becomes 4096 bytes.
            bytes = *kib * 1024;
        }
        std::lock_guard lock(slotsMutex);
        slots[index] = bytes;
    });
    return slots;
}

void measureSizes(std::vector<App>& apps, double limit) {
    std::vector<std::string> paths;
    std::vector<size_t> chosen;
    for (size_t i = 0; i < apps.size(); ++i) {
        paths.push_back(apps[i].path);
        // Every program is chosen, so a failed measurement overwrites an earlier size with absent.
        chosen.push_back(i);
    }
    auto slots = measurePaths(paths, chosen, limit);
    for (size_t i = 0; i < apps.size(); ++i) {
        apps[i].bytes = slots[i];
    }
}

std::optional<App> findApp(const std::string& typed, const std::vector<App>& apps) {
    std::string text = trimmedBlanks(typed);
    // The single app that matches, or nothing for no match and for a second match alike.
    auto only = [&](auto matches) -> std::optional<App> {
        const App* found = nullptr;
        for (const auto& app : apps) {
            if (matches(app)) {
                if (found) {
                    return std::nullopt;
                }
                found = &app;
            }
        }
        return found ? std::optional<App>(*found) : std::nullopt;
    };
    // Path or identifier first; when that gives no single match, whether none or several, names
    // are tried.
    if (auto exact = only([&](const App& a) {
            return a.path == text || (a.bundleID && equalIgnoringCase(*a.bundleID, text));
        })) {
        return exact;
    }
    // "Safari.app" also matches a program named "Safari".
    std::string stem = withoutLastExtension(text);
    return only(
        [&](const App& a) { return equalIgnoringCase(a.name, text) || equalIgnoringCase(a.name, stem); });
}

// UTF-8 byte order is code point order, so the normalised texts compare by scalar values.
bool plainLess(const std::string& a, const std::string& b) {
    return nfc(a) < nfc(b);
}

void sortApps(std::vector<App>& apps) {
    std::stable_sort(apps.begin(), apps.end(), [](const App& a, const App& b) {
        // Larger first, unmeasured programs counted as zero, equal sizes by plain name order; the
        // stable sort keeps input order for equal names.
        int64_t x = a.bytes.value_or(0), y = b.bytes.value_or(0);
        if (x != y) {
            return x > y;
        }
        return plainLess(a.name, b.name);
    });
}

void sortLeftovers(std::vector<Leftover>& leftovers) {
    // Leftovers go by path in plain text order, input order kept on ties.
    std::stable_sort(leftovers.begin(), leftovers.end(),
                     [](const Leftover& a, const Leftover& b) { return plainLess(a.path, b.path); });
}

void setProcessTableSource(ProcessTableSource source) {
    std::lock_guard lock(gSourceMutex);
    gSource = std::move(source);
}

} // namespace welmo::Uninstall
