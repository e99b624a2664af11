/*
 * Scores the machine out of 100 from deductions for CPU, load, memory, swap, startup disk space,
 * thermal state, hung and long-busy processes, zombies, battery wear and uptime. Each deduction
 * carries English and Russian reasons. The points are summed with saturation and capped at 100.
 * The score is 100 minus that cap, and the deductions are stable-sorted largest first.
 */
#include "core/monitor/Health.hpp"

#include "core/common/Numbers.hpp"
#include "core/monitor/MonitorTexts.hpp"

#include <algorithm>
#include <limits>

namespace welmo {

using namespace welmo::monitor;

namespace {

// Only a positive b is clamped; compute adds only positive points.
int64_t saturatingAdd(int64_t a, int64_t b) {
    if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) {
        return std::numeric_limits<int64_t>::max();
    }
    return a + b;
}

} // namespace

Health Health::compute(const SystemMetrics& metrics, int64_t hungCount,
                       const std::optional<SensorFacts>& sensors, const std::optional<ZombieReport>& zombies,
                       const std::vector<LongCPUProcess>& longCPU) {
    std::vector<Deduction> found;
    auto add = [&](int64_t points, std::string reason, std::string reasonRu) {
        found.push_back({points, std::move(reason), std::move(reasonRu)});
    };
    const auto& cpu = metrics.cpu;
    const auto& memory = metrics.memory;

    if (cpu.usage > 0.6) {
        // CPU above 60% scales linearly to 20 points at 100%: usage 0.9 gives 0.3 / 0.4 × 20 = 15.
        // A rounded result under 1 adds nothing.
        int64_t points = rounded((cpu.usage - 0.6) / 0.4 * 20);
        if (points >= 1) {
            add(points, "CPU " + percent(cpu.usage), "процессор " + percent(cpu.usage));
        }
    }
    // Load is compared with four per logical core; a reported 0 cores counts as 1, so the
    // threshold stays at 4.
    if (cpu.loadAverage1m > 4.0 * double(std::max<int64_t>(cpu.logicalCores, 1))) {
        const int64_t waiting = whole(cpu.loadAverage1m);
        auto load = decimal(waiting);
        add(10, "load average " + load,
            "очередь " + load + " " + russianPlural(waiting, "процесс", "процесса", "процессов"));
    }

    // With a total of 0 the used fraction is taken as 1.0, that is, full.
    double used = memory.totalBytes == 0 ? 1.0 : double(memory.usedBytes) / double(memory.totalBytes);
    // A reported pressure level outranks the used fraction, which is checked only when pressure is
    // neither critical nor warning.
    if (memory.pressure == "critical") {
        add(30, "memory pressure critical", "критическая нехватка памяти");
    } else if (memory.pressure == "warning") {
        add(15, "memory pressure warning", "не хватает памяти");
    } else if (used > 0.85) {
        add(5, "memory " + percent(used) + " used", "память занята на " + percent(used));
    }

    if (memory.swapOutsPerSecond > 500) {
        add(10, "swapping heavily", "активная запись в своп");
    } else if (memory.swapOutsPerSecond > 50) {
        add(5, "swapping", "запись в своп");
    }

    if (auto startup = metrics.startupVolume()) {
        double free = gigabytes(double(startup->freeBytes));
        // Free space under 5, 15 and 30 GB costs 30, 20 and 10 points; for example, 12 GB free
        // costs 20.
        if (free < 5) {
            add(30, "disk almost full", "диск почти заполнен");
        } else if (free < 15) {
            add(20, "disk low", "мало места на диске");
        } else if (free < 30) {
            auto gb = decimal(whole(free));
            add(10, "disk " + gb + " GB free", "на диске " + gb + " ГБ");
        }
    }

    if (metrics.thermalState == "critical") {
        add(25, "overheating", "перегрев");
    } else if (metrics.thermalState == "serious") {
        add(15, "hot, throttled", "горячий, частота снижена");
    } else if (metrics.thermalState == "fair") {
        add(5, "warm", "тёплый");
    }

    if (hungCount >= 1) {
        // Five points for each hung process, counting at most three: 7 hung gives 15.
        add(5 * std::min<int64_t>(hungCount, 3), decimal(hungCount) + " hung processes",
            "зависших процессов: " + decimal(hungCount));
    }
    if (!longCPU.empty()) {
        auto n = int64_t(longCPU.size());
        // Five points for each process busy for minutes, at most 10 in all.
        add(5 * std::min<int64_t>(n, 2), "processes busy for minutes: " + decimal(n),
            "долго грузят процессор: " + decimal(n));
    }
    if (zombies && zombies->count >= 20) {
        add(5, decimal(zombies->count) + " zombie processes", "процессов-зомби: " + decimal(zombies->count));
    }
    if (sensors && sensors->batteryHealthPercent && *sensors->batteryHealthPercent < 80) {
        auto h = decimal(*sensors->batteryHealthPercent);
        add(5, "battery health " + h + "%", "батарея изношена: " + h + "%");
    }
    // 1209600 seconds is 14 days; the reason shows uptime in whole days of 86400 seconds.
    if (sensors && sensors->uptimeSeconds > 1209600) {
        auto days = decimal(whole(sensors->uptimeSeconds / 86400));
        add(3, "up " + days + " days, a restart helps", "без перезагрузки " + days + " дн.");
    }

    int64_t total = 0;
    for (const auto& d : found) {
        total = saturatingAdd(total, d.points);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Deduction& a, const Deduction& b) { return a.points > b.points; });
    // After the cap at 100 the score lies between 0 and 100: a total of 130 gives 0.
    return Health{std::max<int64_t>(100 - std::min<int64_t>(total, 100), 0), std::move(found)};
}

} // namespace welmo
