#include "core/compact/CompactStatus.hpp"

#include "core/common/Numbers.hpp"
#include "core/compact/CompactAdvice.hpp"
#include "core/compact/CompactEntries.hpp"
#include "core/compact/CompactSensors.hpp"
#include "core/monitor/CommandLineText.hpp"

namespace welmo::Compact {

namespace {

using welmo::formatInteger;

constexpr int64_t kLowDiskBytes = 32212254720; // 30 GiB
constexpr size_t kLongCPUEntries = 8;

// Unsigned byte counts beyond the signed range do not occur; clamping keeps the conversion defined.
int64_t signedBytes(uint64_t bytes) {
    return bytes > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(bytes);
}

int64_t usagePercent(const SystemMetrics::CPU& cpu) {
    return rounded(cpu.usage * 100.0);
}

Value cpuMap(const SystemMetrics::CPU& c) {
    Value m = Value::object();
    m["usage_percent"] = usagePercent(c);
    m["free_cores"] = oneDecimal(c.freeCores);
    m["cores"] = c.logicalCores;
    m["performance_cores"] = c.performanceCores;
    m["load_1m"] = oneDecimal(c.loadAverage1m);
    m["load_5m"] = oneDecimal(c.loadAverage5m);
    return m;
}

Value memoryMap(const SystemMetrics::Memory& mem) {
    Value m = Value::object();
    m["total_gb"] = gb(signedBytes(mem.totalBytes));
    m["used_gb"] = gb(signedBytes(mem.usedBytes));
    m["available_gb"] = gb(signedBytes(mem.availableBytes));
    m["cached_gb"] = gb(signedBytes(mem.cachedBytes));
    m["compressed_gb"] = gb(signedBytes(mem.compressedBytes));
    m["pressure"] = mem.pressure;
    m["swap_used_gb"] = gb(signedBytes(mem.swapUsedBytes));
    m["swapouts_per_s"] = truncated(mem.swapOutsPerSecond);
    return m;
}

Value diskMap(const SystemMetrics::Volume& v) {
    Value m = Value::object();
    m["path"] = v.path;
    m["name"] = v.name;
    m["free_gb"] = gb(v.freeBytes);
    m["total_gb"] = gb(v.totalBytes);
    return m;
}

Value healthMap(const Health& h) {
    Value m = Value::object();
    m["score"] = h.score;
    Value list = Value::array();
    for (const auto& d : h.deductions) {
        list.push_back(Value::object({{"points", d.points}, {"reason", d.reason}}));
    }
    m["deductions"] = std::move(list);
    return m;
}

Value zombieMap(const ZombieReport& z) {
    Value m = Value::object();
    m["count"] = z.count;
    Value list = Value::array();
    for (const auto& p : z.parents) {
        list.push_back(Value::object({{"pid", p.pid}, {"name", p.name}, {"count", p.count}}));
    }
    m["parents"] = std::move(list);
    return m;
}

// A one-digit decimal as text: 16 GiB reads "16", 12.34 reads "12.3".
std::string gbText(int64_t bytes) {
    return jsonText(gb(bytes));
}

std::string upper(std::string s) {
    for (auto& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        }
    }
    return s;
}

} // namespace

Value diskLow(const WelmoSnapshot& s, const FreeChangeLookup& freeChange, welmo::Date now) {
    auto v = s.metrics.startupVolume();
    if (!v || v->freeBytes >= kLowDiskBytes) {
        return Value::object();
    }
    Value m = Value::object();
    m["free_gb"] = gb(v->freeBytes);
    m["total_gb"] = gb(v->totalBytes);
    m["next"] =
        "Tell the owner the disk is filling up. Call disk_usage: grew_recently says what took the space "
        "lately and advice what can safely go; then suggest_cleanup / suggest_uninstall. Never delete "
        "files yourself.";
    if (freeChange) {
        if (auto change = freeChange(v->path, v->freeBytes, now, 7)) {
            m["free_change_gb"] = gb(change->bytes);
            m["free_change_since"] = welmo::iso8601(change->since);
        }
    }
    return Value::object({{"disk_low", std::move(m)}});
}

Value status(const WelmoSnapshot& s, int top, std::optional<int32_t> agent,
             const FreeChangeLookup& freeChange, welmo::Date now) {
    return status(s, top, agent, freeChange, now, welmo::cutToCharacters);
}

Value status(const WelmoSnapshot& s, int top, std::optional<int32_t> agent,
             const FreeChangeLookup& freeChange, welmo::Date now,
             std::string (*cut)(const std::string&, size_t)) {
    const SystemMetrics& m = s.metrics;
    const Assessment& a = s.assessment;
    Value out = Value::object();
    out["time"] = welmo::iso8601(m.timestamp);
    out["level"] = std::string(welmo::rawValue(a.level));
    out["reasons"] = a.reasons;
    out["recommended_parallel_jobs"] = a.recommendedParallelJobs;
    out["recommended_build_threads"] = a.recommendedBuildThreads;
    out["advice"] = advice(s, agent);
    out["cpu"] = cpuMap(m.cpu);
    out["memory"] = memoryMap(m.memory);
    Value disks = Value::array();
    for (const auto& v : m.volumes) {
        disks.push_back(diskMap(v));
    }
    out["disks"] = std::move(disks);
    out["thermal"] = m.thermalState;
    out["hung_processes"] = int64_t(a.hungProcesses.size());
    out["low_power_mode"] = m.lowPowerMode;

    Value low = diskLow(s, freeChange, now);
    for (auto& [key, value] : low.items()) {
        out[key] = std::move(value);
    }
    if (s.sensors) {
        out["sensors"] = sensors(*s.sensors);
    }
    if (s.health) {
        out["health"] = healthMap(*s.health);
    }
    if (s.zombies) {
        out["zombies"] = zombieMap(*s.zombies);
    }
    if (s.longCPU && !s.longCPU->empty()) {
        Value list = Value::array();
        for (size_t i = 0; i < s.longCPU->size() && i < kLongCPUEntries; ++i) {
            list.push_back(longCPU((*s.longCPU)[i], agent));
        }
        out["long_cpu"] = std::move(list);
    }
    if (top < 1) {
        return out;
    }
    auto firstOf = [&](const std::vector<ProcessSample>& list) {
        Value a = Value::array();
        for (size_t i = 0; i < list.size() && i < size_t(top); ++i) {
            a.push_back(process(list[i], agent, cut));
        }
        return a;
    };
    out["top_processes"] = firstOf(s.processes);
    out["ai_tasks"] = firstOf(s.aiTasks);
    if (agent) {
        out["your_agent_pid"] = *agent;
    }
    Value quit = Value::array();
    for (const auto& g : a.quitCandidates) {
        quit.push_back(appGroup(g));
    }
    out["owner_apps_quit_candidates"] = std::move(quit);
    return out;
}

std::string statusLine(const WelmoSnapshot& s) {
    const SystemMetrics& m = s.metrics;
    const Assessment& a = s.assessment;
    std::string line = "Mac load " + upper(std::string(welmo::rawValue(a.level))) + ":";
    if (s.health) {
        line += " Health " + formatInteger(s.health->score) + "/100.";
    }
    line += " CPU " + formatInteger(usagePercent(m.cpu)) + "% (" + welmo::formatFixed(m.cpu.freeCores, 1) +
            " of " + formatInteger(m.cpu.logicalCores) + " cores free), ";
    line += "memory " + gbText(signedBytes(m.memory.usedBytes)) + "/" +
            gbText(signedBytes(m.memory.totalBytes)) + " GB, pressure " + m.memory.pressure;
    // Without a startup volume the disk piece and its separator go together.
    if (auto v = m.startupVolume()) {
        line += ", disk " + gbText(v->freeBytes) + " GB free";
    }
    line += ", thermal " + m.thermalState;
    if (s.sensors && s.sensors->cpuCelsius) {
        line += ", CPU " + formatInteger(truncated(*s.sensors->cpuCelsius)) + " \u00B0C";
    }
    line += ". Parallel heavy jobs now: " + formatInteger(a.recommendedParallelJobs) +
            ", build threads: " + formatInteger(a.recommendedBuildThreads) + ".";
    return line;
}

} // namespace welmo::Compact
