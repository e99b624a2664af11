#include "term/client/TermHostRefresh.hpp"

#include "platform/ProcessInfo.hpp"
#include "platform/Signals.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <unistd.h>

namespace welmo::TermHostRefresh {
namespace {

using Steady = std::chrono::steady_clock;

} // namespace

std::optional<int64_t> buildNumber(const std::string& version) {
    size_t open = version.rfind('(');
    size_t close = version.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close <= open) {
        return std::nullopt;
    }
    std::string_view inner = std::string_view(version).substr(open + 1, close - open - 1);
    if (!inner.empty() && inner.front() == '+') {
        inner.remove_prefix(1);
        if (!inner.empty() && inner.front() == '-') {
            return std::nullopt;
        }
    }
    int64_t value = 0;
    auto [end, ec] = std::from_chars(inner.data(), inner.data() + inner.size(), value);
    if (inner.empty() || ec != std::errc() || end != inner.data() + inner.size()) {
        return std::nullopt;
    }
    return value;
}

Plan plan(const std::optional<std::string>& running, const std::string& own, int64_t sessions) {
    if (!running) {
        return sessions == 0 ? Plan::restart : Plan::captureThenRestart;
    }
    if (*running == own) {
        return Plan::none;
    }
    if (sessions == 0) {
        return Plan::restart;
    }
    auto build = buildNumber(*running);
    return !build || *build < captureBuild ? Plan::captureThenRestart : Plan::restart;
}

bool supportsCapture(const std::optional<std::string>& version) {
    auto build = version ? buildNumber(*version) : std::nullopt;
    return build && *build > captureBuild - 1;
}

bool isHostProcess(const std::string& path, const std::vector<std::string>& arguments, uint32_t uid,
                   uint32_t user) {
    // The exact argument list, not the joined text: "tovwelmo 'x term-host'" only looks like one.
    // The tool hands the host over to the host's own program with the same command line; a host of
    // an older build still runs as the tool itself.
    bool program = path.ends_with("/tovwelmo") || path.ends_with("/tovwelmo-term-host");
    return uid == user && program && arguments.size() == 2 && arguments[1] == "term-host";
}

std::vector<int32_t> stopHosts(double limit) {
    auto info = platform::processInfo();
    auto signals = platform::signals();
    uint32_t user = uint32_t(::getuid());
    // The process table is read within 2.0 s; a process not read by then is not recognised.
    auto readUntil = Steady::now() + std::chrono::milliseconds(2000);
    std::vector<int32_t> pids;
    for (int32_t pid : info->allPids()) {
        if (Steady::now() >= readUntil) {
            break;
        }
        auto basics = info->basics(pid);
        if (!basics || basics->uid != user || basics->zombie) {
            continue;
        }
        auto line = info->commandLine(pid);
        if (line && isHostProcess(line->path, line->arguments, basics->uid, user)) {
            pids.push_back(pid);
        }
    }
    std::sort(pids.begin(), pids.end());
    // Held by identity, so a pid taken by a later process in the meantime is never signalled.
    std::vector<std::unique_ptr<platform::HeldProcess>> held;
    for (int32_t pid : pids) {
        if (auto process = signals->hold(pid)) {
            process->signal(SIGTERM);
            held.push_back(std::move(process));
        }
    }
    auto deadline = Steady::now() + std::chrono::duration<double>(limit);
    for (;;) {
        bool allEnded = std::all_of(held.begin(), held.end(), [](const auto& p) { return p->ended(); });
        if (allEnded || Steady::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return pids;
}

} // namespace welmo::TermHostRefresh
