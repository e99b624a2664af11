/*
 * Builds the status summary map that AI tools read from a snapshot: level and reasons, advice,
 * CPU, memory, disks, the low-disk warning, sensors, health, zombies, long CPU users and the
 * process lists. statusIn is written once over a form. status runs it in TreeForm for a tree, and
 * statusText runs it in TextForm and passes it to textOf, so the text equals jsonText of that
 * tree. Keys may be set in any order because both forms write them in byte order. statusLine
 * builds the separate one-line load text from the same snapshot.
 */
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
// At most this many long-CPU entries are listed, taken from the front of the snapshot's list.
constexpr size_t kLongCPUEntries = 8;

// Unsigned byte counts beyond the signed range do not occur; clamping keeps the conversion defined.
int64_t signedBytes(uint64_t bytes) {
    return bytes > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(bytes);
}

int64_t usagePercent(const SystemMetrics::CPU& cpu) {
    // The usage fraction is scaled to a whole percent, so 0.456 gives 46.
    return rounded(cpu.usage * 100.0);
}

template <class Form> typename Form::Object cpuMap(const SystemMetrics::CPU& c) {
    auto m = Form::object();
    m["usage_percent"] = usagePercent(c);
    m["free_cores"] = oneDecimal(c.freeCores);
    m["cores"] = c.logicalCores;
    m["performance_cores"] = c.performanceCores;
    m["load_1m"] = oneDecimal(c.loadAverage1m);
    m["load_5m"] = oneDecimal(c.loadAverage5m);
    return m;
}

template <class Form> typename Form::Object memoryMap(const SystemMetrics::Memory& mem) {
    auto m = Form::object();
    // Memory counts are unsigned while gb takes a signed count, so each one is clamped first.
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

template <class Form> typename Form::Object diskMap(const SystemMetrics::Volume& v) {
    auto m = Form::object();
    m["path"] = v.path;
    m["name"] = v.name;
    m["free_gb"] = gb(v.freeBytes);
    m["total_gb"] = gb(v.totalBytes);
    return m;
}

template <class Form> typename Form::Object healthMap(const Health& h) {
    auto m = Form::object();
    // "deductions" is always written, as an empty list when there are none; "parents" in zombieMap
    // works the same way.
    m["score"] = h.score;
    auto list = Form::array();
    for (const auto& d : h.deductions) {
        auto deduction = Form::object();
        deduction["points"] = d.points;
        deduction["reason"] = d.reason;
        list.push_back(std::move(deduction));
    }
    m["deductions"] = std::move(list);
    return m;
}

template <class Form> typename Form::Object zombieMap(const ZombieReport& z) {
    auto m = Form::object();
    m["count"] = z.count;
    auto list = Form::array();
    for (const auto& p : z.parents) {
        auto parent = Form::object();
        parent["pid"] = p.pid;
        parent["name"] = p.name;
        parent["count"] = p.count;
        list.push_back(std::move(parent));
    }
    m["parents"] = std::move(list);
    return m;
}

// A one-digit decimal as text: 16 GiB reads "16", 12.34 reads "12.3".
std::string gbText(int64_t bytes) {
    return jsonText(gb(bytes));
}

std::string upper(std::string s) {
    // Only ASCII letters change. Every other byte, including those of multi-byte UTF-8 characters,
    // stays as it is.
    for (auto& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        }
    }
    return s;
}

// "disk_low" in `out` when the startup volume has under 30 GiB free.
template <class Form>
void addDiskLow(typename Form::Object& out, const WelmoSnapshot& s, const FreeChangeLookup& freeChange,
                welmo::Date now) {
    auto v = s.metrics.startupVolume();
    // "Under" is strict: exactly 30 GiB free adds nothing. Without a startup volume the warning is
    // also left out.
    if (!v || v->freeBytes >= kLowDiskBytes) {
        return;
    }
    auto m = Form::object();
    m["free_gb"] = gb(v->freeBytes);
    m["total_gb"] = gb(v->totalBytes);
    m["next"] =
        "Tell the owner the disk is filling up. Call disk_usage: grew_recently says what took the space "
        "lately and advice what can safely go; then suggest_cleanup / suggest_uninstall. Never delete "
        "files yourself.";
    // An empty lookup, or one that finds no point within 7 days, leaves out both "free_change"
    // keys.
    if (freeChange) {
        if (auto change = freeChange(v->path, v->freeBytes, now, 7)) {
            m["free_change_gb"] = gb(change->bytes);
            m["free_change_since"] = welmo::iso8601(change->since);
        }
    }
    // "disk_low" is added to the caller's map, so status and diskLow share this one check.
    out["disk_low"] = std::move(m);
}

template <class Form>
typename Form::Object statusIn(const WelmoSnapshot& s, int top, std::optional<int32_t> agent,
                               const FreeChangeLookup& freeChange, welmo::Date now, TextCut cut) {
    const SystemMetrics& m = s.metrics;
    const Assessment& a = s.assessment;
    auto out = Form::object();
    out["time"] = welmo::iso8601(m.timestamp);
    out["level"] = std::string(welmo::rawValue(a.level));
    out["reasons"] = a.reasons;
    out["recommended_parallel_jobs"] = a.recommendedParallelJobs;
    out["recommended_build_threads"] = a.recommendedBuildThreads;
    out["advice"] = advice(s, agent);
    out["cpu"] = cpuMap<Form>(m.cpu);
    out["memory"] = memoryMap<Form>(m.memory);
    auto disks = Form::array();
    for (const auto& v : m.volumes) {
        disks.push_back(diskMap<Form>(v));
    }
    out["disks"] = std::move(disks);
    out["thermal"] = m.thermalState;
    // Only the number of hung processes is reported, not the processes themselves.
    out["hung_processes"] = int64_t(a.hungProcesses.size());
    out["low_power_mode"] = m.lowPowerMode;
    addDiskLow<Form>(out, s, freeChange, now);
    if (s.sensors) {
        out["sensors"] = sensorsIn<Form>(*s.sensors);
    }
    if (s.health) {
        out["health"] = healthMap<Form>(*s.health);
    }
    if (s.zombies) {
        out["zombies"] = zombieMap<Form>(*s.zombies);
    }
    // "long_cpu" is left out when the list is missing or empty, not written as an empty list.
    if (s.longCPU && !s.longCPU->empty()) {
        auto list = Form::array();
        for (size_t i = 0; i < s.longCPU->size() && i < kLongCPUEntries; ++i) {
            list.push_back(longCPUIn<Form>((*s.longCPU)[i], agent));
        }
        out["long_cpu"] = std::move(list);
    }
    // With top below 1 the summary ends here, so "top_processes", "ai_tasks", "your_agent_pid" and
    // "owner_apps_quit_candidates" are all left out.
    if (top < 1) {
        return out;
    }
    auto firstOf = [&](const std::vector<ProcessSample>& list) {
        auto entries = Form::array();
        // top is at least 1 here, so the size_t conversion keeps its value. With top 5 and a list
        // of 3, all 3 are written.
        for (size_t i = 0; i < list.size() && i < size_t(top); ++i) {
            entries.push_back(processIn<Form>(list[i], agent, cut));
        }
        return entries;
    };
    out["top_processes"] = firstOf(s.processes);
    out["ai_tasks"] = firstOf(s.aiTasks);
    if (agent) {
        out["your_agent_pid"] = *agent;
    }
    auto quit = Form::array();
    for (const auto& g : a.quitCandidates) {
        quit.push_back(appGroupIn<Form>(g));
    }
    // Quit candidates are always written once the process keys are included, even as an empty
    // list.
    out["owner_apps_quit_candidates"] = std::move(quit);
    return out;
}

} // namespace

Value diskLow(const WelmoSnapshot& s, const FreeChangeLookup& freeChange, welmo::Date now) {
    Value out = Value::object();
    // Starting from an empty tree, the result is either {} or a map holding only "disk_low".
    addDiskLow<TreeForm>(out, s, freeChange, now);
    return out;
}

Value status(const WelmoSnapshot& s, int top, std::optional<int32_t> agent,
             const FreeChangeLookup& freeChange, welmo::Date now) {
    return status(s, top, agent, freeChange, now, welmo::cutToCharacters);
}

Value status(const WelmoSnapshot& s, int top, std::optional<int32_t> agent,
             const FreeChangeLookup& freeChange, welmo::Date now,
             std::string (*cut)(const std::string&, size_t)) {
    return statusIn<TreeForm>(s, top, agent, freeChange, now, cut);
}

std::string statusText(const WelmoSnapshot& s, int top, std::optional<int32_t> agent,
                       const FreeChangeLookup& freeChange, welmo::Date now,
                       std::string (*cut)(const std::string&, size_t)) {
    // textOf turns the directly written map into the same compact text jsonText would give for the
    // TreeForm result.
    return textOf(statusIn<TextForm>(s, top, agent, freeChange, now, cut));
}

std::string statusLine(const WelmoSnapshot& s) {
    const SystemMetrics& m = s.metrics;
    const Assessment& a = s.assessment;
    // The assessment level appears upper-cased after "Mac load".
    std::string line = "Mac load " + upper(std::string(welmo::rawValue(a.level))) + ":";
    if (s.health) {
        // The health score is only included when the snapshot has one.
        line += " Health " + formatInteger(s.health->score) + "/100.";
    }
    line += " CPU " + formatInteger(usagePercent(m.cpu)) + "% (" + welmo::formatFixed(m.cpu.freeCores, 1) +
            " of " + formatInteger(m.cpu.logicalCores) + " cores free), ";
    // Memory uses gbText, so the figures match the JSON numbers: 16 GiB reads "16" rather than
    // "16.0".
    line += "memory " + gbText(signedBytes(m.memory.usedBytes)) + "/" +
            gbText(signedBytes(m.memory.totalBytes)) + " GB, pressure " + m.memory.pressure;
    // Without a startup volume the disk piece and its separator go together.
    if (auto v = m.startupVolume()) {
        line += ", disk " + gbText(v->freeBytes) + " GB free";
    }
    line += ", thermal " + m.thermalState;
    if (s.sensors && s.sensors->cpuCelsius) {
        // The CPU temperature is cut toward zero, so 67.9 reads "67", and it is followed by a
        // degree sign.
        line += ", CPU " + formatInteger(truncated(*s.sensors->cpuCelsius)) + " \u00B0C";
    }
    line += ". Parallel heavy jobs now: " + formatInteger(a.recommendedParallelJobs) +
            ", build threads: " + formatInteger(a.recommendedBuildThreads) + ".";
    return line;
}

} // namespace welmo::Compact
