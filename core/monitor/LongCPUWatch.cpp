/*
 * Keeps one Track per process key across sampling rounds. update starts a track at a sample of 80
 * % or more and extends it while busy samples come within 15 seconds of each other. It reports the
 * process once the track is five minutes old. Each update rebuilds the track map from its inputs
 * and refreshes the sorted pid list that mayFollow searches before a caller builds a key.
 */
#include "core/monitor/LongCPUWatch.hpp"

#include "core/monitor/MonitorTexts.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace welmo {

namespace {

constexpr double kBusyPercent = 80.0;
// A busy period survives dips as long as high samples come at most this far apart.
constexpr double kGapSeconds = 15.0;
constexpr double kReportAfterSeconds = 300.0;

// The pid a process key starts with; -1, which no process has, for a key of another form.
int32_t pidOf(const std::string& key) {
    int32_t pid = 0;
    auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), pid);
    // Example: "123:456" gives 123, while "123", "x:1" or a number outside the int32 range give
    // -1.
    return error == std::errc() && end != key.data() + key.size() && *end == ':' ? pid : -1;
}

} // namespace

bool LongCPUWatch::follows(const std::string& key, double cpuPercent) const {
    return cpuPercent >= kBusyPercent || tracks_.count(key) > 0;
}

bool LongCPUWatch::mayFollow(int32_t pid, double cpuPercent) const {
    if (cpuPercent >= kBusyPercent) {
        return true;
    }
    // A tracked key of another form could be any process's.
    return std::binary_search(trackedPids_.begin(), trackedPids_.end(), pid) ||
           std::binary_search(trackedPids_.begin(), trackedPids_.end(), -1);
}

std::vector<LongCPUProcess>
LongCPUWatch::update(const std::vector<std::pair<std::string, ProcessSample>>& inputs, welmo::Date now) {
    std::map<std::string, Track> next;
    std::vector<int32_t> pids;
    std::vector<LongCPUProcess> reported;
    for (const auto& [key, sample] : inputs) {
        std::optional<Track> track;
        if (auto it = tracks_.find(key); it != tracks_.end()) {
            track = it->second;
        }
        if (sample.cpuPercent >= kBusyPercent) {
            if (!track) {
                track = Track{now, now, 0, 0};
            }
            track->lastAbove = now;
            track->cpuSum += sample.cpuPercent;
            track->samples += 1;
        }
        // A quiet sample keeps its track only while the last busy one is at most 15 s old; a
        // dropped track is not copied into next, so it ends.
        if (!track || secondsBetween(track->lastAbove, now) > kGapSeconds) {
            continue;
        }
        next[key] = *track;
        pids.push_back(pidOf(key));
        double elapsed = secondsBetween(track->since, now);
        if (elapsed >= kReportAfterSeconds) {
            double mean = track->cpuSum / double(std::max<int64_t>(track->samples, 1));
            // Example: a mean of 87.46 becomes whole(874.6) = 874, then 87.4; 330 s elapsed
            // becomes 5 minutes.
            reported.push_back(LongCPUProcess{
                sample.pid,
                sample.name,
                sample.category,
                sample.appName,
                sample.agentPid,
                sample.orphaned,
                double(welmo::monitor::whole(mean * 10)) / 10,
                welmo::monitor::whole(elapsed / 60),
            });
        }
    }
    tracks_ = std::move(next);
    std::sort(pids.begin(), pids.end());
    trackedPids_ = std::move(pids);
    std::stable_sort(reported.begin(), reported.end(),
                     [](const LongCPUProcess& a, const LongCPUProcess& b) { return a.minutes > b.minutes; });
    return reported;
}

} // namespace welmo
