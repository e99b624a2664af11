/*
 * Turns one sample of system metrics and processes into an Assessment. assess() runs the CPU,
 * memory, thermal and queue, hung-process and disk checks, in that order, into a Reasons
 * collector. The collector's highest level becomes the assessment's level, and its texts keep the
 * check order. recommend() then sizes the work from that level, the owner's heavy apps and heavy
 * AI tasks are picked, and advise() runs last to build the advice from the finished assessment.
 * Each reason has an English and a Russian text, added together so the two lists stay the same
 * length.
 */
#include "core/monitor/Advisor.hpp"

#include "core/common/Numbers.hpp"
#include "core/monitor/MonitorTexts.hpp"

#include <algorithm>
#include <optional>

namespace welmo {

using namespace welmo::monitor;

namespace {

// Sizes in bytes: a quit candidate or a memory figure in GB starts at 1 GiB, a heavy AI task at
// 512 MiB, and each recommended job is budgeted 2.5 GiB of memory.
constexpr double kGiB = 1073741824.0;
constexpr uint64_t kQuitMemory = 1073741824;     // 2^30
constexpr uint64_t kHeavyTaskMemory = 536870912; // 2^29
constexpr double kMemoryPerJob = 2684354560.0;   // 2.5 × 2^30
// Caps on the lists kept in the assessment and on how many names one advice line shows.
constexpr size_t kMaxQuitCandidates = 8;
constexpr size_t kMaxHeavyTasks = 10;
constexpr size_t kAppsNamedInAdvice = 5;
constexpr size_t kHungNamedInAdvice = 6;

struct Reasons {
    LoadLevel level = LoadLevel::ok;
    std::vector<std::string> en;
    std::vector<std::string> ru;

    // The level only rises: adding a busy reason after a critical one leaves critical.
    void add(LoadLevel l, std::string reason, std::string reasonRu) {
        level = std::max(level, l);
        en.push_back(std::move(reason));
        ru.push_back(std::move(reasonRu));
    }
};

// Matches the disk-image daemon by name, or any process whose name ends in "_sim"; one such name
// among the hung is enough.
bool simulatorHung(const std::vector<std::string>& hung) {
    return std::any_of(hung.begin(), hung.end(), [](const std::string& name) {
        return name == "simdiskimaged" || (name.size() >= 4 && name.compare(name.size() - 4, 4, "_sim") == 0);
    });
}

// Joins at most limit parts with ", "; the rest are left out without a marker.
std::string join(const std::vector<std::string>& parts, size_t limit) {
    std::string out;
    for (size_t i = 0; i < parts.size() && i < limit; ++i) {
        out += (i ? ", " : "") + parts[i];
    }
    return out;
}

// At 1 GiB and above, one decimal of GiB; below that, whole MiB. 1610612736 bytes give "1.5 GB"
// and 524288000 give "500 MB".
std::string memoryText(uint64_t bytes) {
    if (bytes >= kQuitMemory) {
        return oneDecimal(double(bytes) / kGiB) + " GB";
    }
    return decimal(int64_t(bytes / 1048576)) + " MB";
}

void checkCPU(const SystemMetrics::CPU& cpu, Reasons& r) {
    auto p = percent(cpu.usage);
    // Critical only when usage above 95% comes with a queue over twice the cores, e.g. 8 cores and
    // a load of 17. High usage with a short queue falls to the overloaded branch.
    if (cpu.usage > 0.95 && cpu.loadAverage1m > 2.0 * double(cpu.logicalCores)) {
        r.add(LoadLevel::critical,
              "CPU saturated: " + p + " used, load " + oneDecimal(cpu.loadAverage1m) + " on " +
                  decimal(cpu.logicalCores) + " cores",
              "процессор забит: " + p);
    } else if (cpu.usage > 0.85) {
        r.add(LoadLevel::overloaded, "CPU " + p + " used", "процессор " + p);
    } else if (cpu.usage > 0.6) {
        r.add(LoadLevel::busy, "CPU " + p + " used", "процессор " + p);
    }
}

void checkMemory(const SystemMetrics::Memory& memory, Reasons& r) {
    // A zero total counts as fully used rather than dividing by zero.
    double used = memory.totalBytes == 0 ? 1.0 : double(memory.usedBytes) / double(memory.totalBytes);
    // A pressure report outranks the used fraction: only without one does usage above 85% count,
    // and then only as busy.
    if (memory.pressure == "critical") {
        r.add(LoadLevel::critical, "memory pressure critical", "критическая нехватка памяти");
    } else if (memory.pressure == "warning") {
        r.add(LoadLevel::overloaded, "memory pressure warning", "не хватает памяти");
    } else if (used > 0.85) {
        r.add(LoadLevel::busy,
              "memory " + percent(used) + " used, " + oneDecimal(double(memory.availableBytes) / kGiB) +
                  " GB available",
              "память занята на " + percent(used));
    }
    // Swapping is judged apart from the pressure, so it can add a second memory reason.
    auto rate = decimal(whole(memory.swapOutsPerSecond));
    if (memory.swapOutsPerSecond > 500) {
        r.add(LoadLevel::overloaded, "swapping heavily (" + rate + " pages/s)", "активная запись в своп");
    } else if (memory.swapOutsPerSecond > 50) {
        r.add(LoadLevel::busy, "swapping (" + rate + " pages/s)", "запись в своп");
    }
}

void checkThermalAndQueue(const SystemMetrics& m, Reasons& r) {
    if (m.thermalState == "critical") {
        r.add(LoadLevel::critical, "thermal state critical, CPU is throttled",
              "перегрев, частота сильно снижена");
    } else if (m.thermalState == "serious") {
        r.add(LoadLevel::overloaded, "thermal state serious, CPU is throttled", "горячий, частота снижена");
    } else if (m.thermalState == "fair") {
        r.add(LoadLevel::busy, "thermal state fair", "тёплый");
    }
    const auto& cpu = m.cpu;
    // Above 0.95 usage a long queue is the saturation reason's business.
    if (cpu.loadAverage1m > 4.0 * double(cpu.logicalCores) && cpu.usage <= 0.95) {
        const int64_t waiting = whole(cpu.loadAverage1m);
        auto load = decimal(waiting);
        auto cores = decimal(cpu.logicalCores);
        r.add(LoadLevel::overloaded,
              "load average " + load + " on " + cores + " cores: many processes waiting (often hung I/O)",
              "очередь " + load + " " + russianPlural(waiting, "процесс", "процесса", "процессов") + " на " +
                  cores + " " + russianPlural(cpu.logicalCores, "ядро", "ядра", "ядер"));
    }
}

void checkHung(const std::vector<std::string>& hung, bool sim, Reasons& r) {
    // Fewer than three hung processes are not reported at all.
    if (hung.size() < 3) {
        return;
    }
    auto count = decimal(int64_t(hung.size()));
    std::string tail = sim ? " (iOS Simulator)" : "";
    r.add(LoadLevel::overloaded, count + " processes hung in the kernel" + tail,
          count + " " +
              russianPlural(int64_t(hung.size()), "процесс завис", "процесса зависли", "процессов зависли") +
              tail);
}

// Without a startup volume nothing is known about the disk, so nothing is said about it.
void checkDisk(std::optional<double> free, Reasons& r) {
    if (!free) {
        return;
    }
    auto gb = oneDecimal(*free);
    auto gbWhole = decimal(whole(*free));
    // Thresholds are in GB free: under 5 is critical, under 15 overloaded, under 30 busy. The
    // Russian text shows a whole number.
    if (*free < 5) {
        r.add(LoadLevel::critical, "boot disk almost full: " + gb + " GB free",
              "диск почти заполнен: " + gbWhole + " ГБ");
    } else if (*free < 15) {
        r.add(LoadLevel::overloaded, "boot disk low: " + gb + " GB free",
              "мало места на диске: " + gbWhole + " ГБ");
    } else if (*free < 30) {
        r.add(LoadLevel::busy, "boot disk " + gb + " GB free", "на диске " + gbWhole + " ГБ");
    }
}

void recommend(const SystemMetrics::CPU& cpu, const SystemMetrics::Memory& memory, Assessment& a) {
    // A critical sample allows no parallel job and a single build thread, whatever the free
    // capacity.
    if (a.level == LoadLevel::critical) {
        a.recommendedParallelJobs = 0;
        a.recommendedBuildThreads = 1;
        return;
    }
    // Jobs are the smallest of three limits: half the free cores; memory at 2.5 GiB a job,
    // counting half the cached bytes as available; and the performance cores, at least 1. With 6
    // free cores, 8 GiB available, 4 GiB cached and 4 performance cores, the limits are 3, (2 + 8)
    // / 2.5 = 4 and 4, so 3 jobs.
    int64_t coreJobs = whole(cpu.freeCores * 0.5);
    int64_t memoryJobs =
        whole((double(memory.cachedBytes) * 0.5 + double(memory.availableBytes)) / kMemoryPerJob);
    int64_t cap = cpu.performanceCores >= 1 ? cpu.performanceCores : 1;
    int64_t jobs = std::max<int64_t>(std::min({cap, coreJobs, memoryJobs}), 0);
    // Overloaded allows one job at most, and none when any limit is zero; lower levels always
    // allow at least one.
    if (a.level == LoadLevel::overloaded) {
        a.recommendedParallelJobs = jobs > 0 ? 1 : 0;
    } else {
        a.recommendedParallelJobs = std::max<int64_t>(jobs, 1);
    }
    // Threads follow the free cores, never more than the logical cores and never fewer than one.
    a.recommendedBuildThreads = std::max<int64_t>(std::min(cpu.logicalCores, rounded(cpu.freeCores)), 1);
}

std::string levelAdvice(const Assessment& a) {
    auto jobs = decimal(a.recommendedParallelJobs);
    switch (a.level) {
    case LoadLevel::ok:
        return "Capacity available: up to " + jobs + " heavy job(s) in parallel, " +
               decimal(a.recommendedBuildThreads) + " build thread(s).";
    case LoadLevel::busy:
        return "Mac is busy: run at most " + jobs +
               " heavy job(s) at a time; prefer sequential builds/tests.";
    case LoadLevel::overloaded:
        return "Mac is overloaded: do not start parallel builds, simulators or sub-agents; finish or stop "
               "running "
               "work first, or call wait_for_capacity.";
    // Critical falls through to the final return.
    case LoadLevel::critical:
        break;
    }
    return "Mac is critically loaded: start nothing heavy. Stop your own stale/runaway processes "
           "(kill_ai_process) "
           "and wait (wait_for_capacity).";
}

std::vector<std::string> advise(const Assessment& a, std::optional<double> free, bool sim, bool lowPower) {
    std::vector<std::string> advice{levelAdvice(a)};
    // Quit candidates are named only from busy upward, at most five of the up to eight kept.
    if (a.level >= LoadLevel::busy && !a.quitCandidates.empty()) {
        std::vector<std::string> named;
        for (const auto& app : a.quitCandidates) {
            named.push_back(app.name + " (" + oneDecimal(app.cpuPercent) + "% CPU, " +
                            memoryText(app.memoryBytes) + ")");
        }
        advice.push_back("Heavy apps of the owner (not AI): " + join(named, kAppsNamedInAdvice) +
                         ". You may propose quitting them with suggest_quit_apps; never kill them yourself.");
    }
    // Uses the same 30 GB line as checkDisk's busy threshold.
    if (free && *free < 30) {
        advice.push_back(
            "Disk is low: tell the owner; avoid large downloads/builds; call disk_usage (grew_recently: "
            "what took the space lately; advice: what can safely go) and cleanup_preview, then ask with "
            "suggest_cleanup; never delete files yourself.");
    }
    // A hung simulator replaces the general hung-process line rather than adding to it.
    if (sim) {
        advice.push_back(
            "The iOS Simulator looks hung (its processes are stuck in the kernel), which slows the whole "
            "Mac: do not boot simulators or run UI tests; ask the owner to quit Simulator or run `xcrun "
            "simctl shutdown all` (if that hangs too, a restart fixes it).");
    } else if (a.hungProcesses.size() >= 3) {
        advice.push_back("Processes hung in the kernel: " + join(a.hungProcesses, kHungNamedInAdvice) +
                         ". Usually a stuck disk image or network volume; avoid touching it.");
    }
    if (lowPower) {
        advice.push_back("Low Power Mode is on: CPU is slower than usual.");
    }
    return advice;
}

} // namespace

namespace Advisor {

Assessment assess(const SystemMetrics& metrics, const std::vector<AppGroup>& apps,
                  const std::vector<ProcessSample>& aiTasks, const std::vector<std::string>& hung,
                  const std::vector<std::string>& neverSuggest) {
    std::optional<double> free;
    // Free space is known only when the metrics name a startup volume; otherwise free stays empty
    // and the disk is neither judged nor advised on.
    if (auto startup = metrics.startupVolume()) {
        free = gigabytes(double(startup->freeBytes));
    }
    bool sim = simulatorHung(hung);

    Reasons reasons;
    checkCPU(metrics.cpu, reasons);
    checkMemory(metrics.memory, reasons);
    checkThermalAndQueue(metrics, reasons);
    checkHung(hung, sim, reasons);
    checkDisk(free, reasons);

    Assessment a;
    a.level = reasons.level;
    a.reasons = std::move(reasons.en);
    a.reasonsRu = std::move(reasons.ru);
    // Runs after the level is set, since the recommendation depends on it.
    recommend(metrics.cpu, metrics.memory, a);

    for (const auto& app : apps) {
        if (a.quitCandidates.size() >= kMaxQuitCandidates) {
            break;
        }
        // An app without a bundle ID cannot be protected by neverSuggest.
        bool protectedApp = app.bundleID && std::find(neverSuggest.begin(), neverSuggest.end(),
                                                      *app.bundleID) != neverSuggest.end();
        // Only the owner's own apps qualify, at 25% CPU or 1 GiB. Since apps come heaviest first,
        // the first eight that qualify are kept and the rest are not looked at.
        if (app.category == ProcessCategory::userApp && !protectedApp &&
            (app.cpuPercent >= 25.0 || app.memoryBytes >= kQuitMemory)) {
            a.quitCandidates.push_back(app);
        }
    }
    for (const auto& task : aiTasks) {
        if (a.heavyAITasks.size() >= kMaxHeavyTasks) {
            break;
        }
        // Heavy AI tasks use a lower memory bar, 512 MiB, and keep the sampler's order up to ten.
        if (task.cpuPercent >= 25.0 || task.memoryBytes >= kHeavyTaskMemory) {
            a.heavyAITasks.push_back(task);
        }
    }
    a.hungProcesses = hung;
    // Last, because advise() reads the level, the job counts, the candidates and the hung list set
    // above.
    a.advice = advise(a, free, sim, metrics.lowPowerMode);
    return a;
}

Assessment assess(const SystemMetrics& metrics, const std::vector<AppGroup>& apps,
                  const std::vector<ProcessSample>& aiTasks, const std::vector<std::string>& hung,
                  const WelmoConfig& config) {
    // Only the configuration's never-suggest list is used.
    return assess(metrics, apps, aiTasks, hung, config.neverSuggest);
}

} // namespace Advisor

} // namespace welmo
