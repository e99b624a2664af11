/*
 * Decides which processes belong to an application given as a path, and hands them out. A path
 * ending in ".app" is a bundle folder that the executable must lie inside; any other path is
 * matched through the desktop entries' application of the executable. Only non-zombie processes of
 * the current user count. find holds the process before checking it and wraps the hold in a
 * HeldApp, whose signals go through it; pidsInside checks every pid and returns the matches
 * sorted.
 */
#include "platform/Apps.hpp"

#include "platform/DesktopEntries.hpp"
#include "platform/ProcessInfo.hpp"
#include "platform/Signals.hpp"

#include <algorithm>
#include <csignal>
#include <limits.h>
#include <string_view>
#include <unistd.h>

namespace welmo::platform {

bool liesInside(const std::string& path, const std::string& folder) {
    // A plain spelling: absolute, at least one step, no empty, "." or ".." step, no trailing "/".
    auto plain = [](std::string_view p) {
        if (p.size() < 2 || p.front() != '/' || p.back() == '/') {
            return false;
        }
        size_t start = 1;
        while (start <= p.size()) {
            size_t end = p.find('/', start);
            if (end == std::string_view::npos) {
                end = p.size();
            }
            auto step = p.substr(start, end - start);
            if (step.empty() || step == "." || step == "..") {
                return false;
            }
            start = end + 1;
        }
        return true;
    };
    // Compares spellings only and resolves no links. "/opt/A.app/bin/x" lies in "/opt/A.app"
    // because path[10] is '/'. "/opt/A.appx" and "/opt/A.app" itself do not.
    return plain(folder) && plain(path) && path.size() > folder.size() + 1 &&
           path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool runsFrom(const std::string& executable, const std::string& appPath) {
    static constexpr std::string_view kBundle = ".app";
    if (appPath.size() > kBundle.size() &&
        appPath.compare(appPath.size() - kBundle.size(), kBundle.size(), kBundle) == 0) {
        return liesInside(executable, appPath);
    }
    // An empty executable, from an unreadable link, matches no desktop entry.
    if (executable.empty()) {
        return false;
    }
    auto app = desktopEntries()->applicationOf(executable);
    return app && app->path == appPath;
}

namespace {

// The file the process runs; an executable replaced on disk keeps its old path.
std::string executableOf(int32_t pid) {
    char buffer[PATH_MAX + 1];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink writes no terminator, so the length n bounds the path; n <= 0 gives an empty path.
    ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
    if (n <= 0) {
        return {};
    }
    std::string path(buffer, size_t(n));
    static constexpr std::string_view kDeleted = " (deleted)";
    // "/usr/bin/foo (deleted)" becomes "/usr/bin/foo".
    if (path.size() > kDeleted.size() &&
        path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        path.resize(path.size() - kDeleted.size());
    }
    return path;
}

bool ownAndInside(int32_t pid, const std::string& bundlePath) {
    auto info = processInfo();
    auto basics = info->basics(pid);
    // Ownership and zombie state are checked before the executable's link is read.
    return basics && !basics->zombie && basics->uid == info->currentUid() &&
           runsFrom(executableOf(pid), bundlePath);
}

class HeldApp final : public RunningApp {
  public:
    explicit HeldApp(std::unique_ptr<HeldProcess> held) : held_(std::move(held)) {}
    int32_t pid() const override { return held_->pid(); }
    // SIGTERM asks the process to end and SIGKILL forces it; both go through the hold rather than
    // the bare pid.
    bool terminate() override { return held_->signal(SIGTERM); }
    bool forceTerminate() override { return held_->signal(SIGKILL); }

  private:
    std::unique_ptr<HeldProcess> held_;
};

class LinuxApps final : public Apps {
  public:
    std::unique_ptr<RunningApp> find(int32_t pid, const std::string& bundlePath) const override {
        // Pids below 2 and this process itself are never handed out.
        if (pid < 2 || pid == int32_t(::getpid())) {
            return nullptr;
        }
        // Held first: when the process has not ended by the time its checks are done, they were
        // made on the process that is held and not on a later one with the same pid.
        auto held = signals()->hold(pid);
        if (!held || !ownAndInside(pid, bundlePath) || held->ended()) {
            return nullptr;
        }
        return std::make_unique<HeldApp>(std::move(held));
    }

    std::vector<int32_t> pidsInside(const std::string& bundlePath) const override {
        std::vector<int32_t> pids;
        for (int32_t pid : processInfo()->allPids()) {
            if (ownAndInside(pid, bundlePath)) {
                pids.push_back(pid);
            }
        }
        // Sorted by pid, whatever order allPids gives.
        std::sort(pids.begin(), pids.end());
        return pids;
    }
};

} // namespace

std::shared_ptr<const Apps> makeLinuxApps() {
    return std::make_shared<LinuxApps>();
}

Slot<const Apps>& appsSlot() {
    // Made on the first call and never destroyed; by default it yields the Linux implementation.
    static auto& slot = *new Slot<const Apps>([] { return makeLinuxApps(); });
    return slot;
}

} // namespace welmo::platform
