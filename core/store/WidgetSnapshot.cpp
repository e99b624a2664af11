/*
 * Builds the widget's condensed record from one full sample, and stores or loads it as JSON in a
 * per-user folder. make copies the scalar metrics, lists every volume with the startup volume
 * sorted first, and keeps at most kMaxApps apps from the front of the sample's list. Both write
 * and read find the file through fileURL, which is built on container. When the data folder is
 * unknown, write does nothing and read gives nothing.
 */
#include "core/store/WidgetSnapshot.hpp"

#include "core/common/Fields.hpp"
#include "platform/Files.hpp"
#include "platform/Folders.hpp"

#include <algorithm>

namespace welmo {

namespace {
const char* kFile = "widget.json";
const char* kContainer = "TovikWelmo-widget";
// A real file holds about two kilobytes.
constexpr size_t kFileLimit = size_t(1) << 20;
} // namespace

WidgetSnapshot WidgetSnapshot::make(const WelmoSnapshot& s) {
    WidgetSnapshot w;
    w.date = s.metrics.timestamp;
    w.level = s.assessment.level;
    // health and cpuCelsius stay empty when the sample lacks the report they come from.
    if (s.health) {
        w.health = s.health->score;
    }
    w.cpu = s.metrics.cpu.usage;
    w.memoryUsed = s.metrics.memory.usedBytes;
    w.memoryTotal = s.metrics.memory.totalBytes;
    w.pressure = s.metrics.memory.pressure;
    w.swapBytes = s.metrics.memory.swapUsedBytes;
    if (s.sensors) {
        w.cpuCelsius = s.sensors->cpuCelsius;
    }
    w.jobs = s.assessment.recommendedParallelJobs;

    auto startup = s.metrics.startupVolume();
    for (const auto& v : s.metrics.volumes) {
        // A volume counts as external when its path differs from the startup volume's. If there is
        // no startup volume, every volume is external.
        w.disks.push_back({v.name, v.freeBytes, v.totalBytes, !startup || v.path != startup->path});
    }
    // A stable sort on "internal before external" moves the startup volume to the front and keeps
    // the others in sample order. For example, [B ext, S, C ext] becomes [S, B, C].
    std::stable_sort(w.disks.begin(), w.disks.end(),
                     [](const Disk& a, const Disk& b) { return !a.external && b.external; });

    // Copies at most kMaxApps (4) entries from the front of apps. With 2 apps, both are copied;
    // with 10, only the first four.
    for (size_t i = 0; i < std::min(kMaxApps, s.apps.size()); ++i) {
        const auto& g = s.apps[i];
        w.apps.push_back(
            {g.name, g.bundlePath, g.cpuPercent, g.memoryBytes, g.category == ProcessCategory::aiAgent});
    }
    w.network = SensorReport::primaryConnection(s.sensors);
    return w;
}

std::optional<std::string> WidgetSnapshot::container() {
    std::string data = platform::folders()->applicationSupport();
    // An empty application-support path means there is no container, so every caller gets nothing.
    if (data.empty()) {
        return std::nullopt;
    }
    return platform::joinPath(data, kContainer);
}

std::optional<std::string> WidgetSnapshot::fileURL() {
    auto folder = container();
    if (!folder) {
        return std::nullopt;
    }
    return platform::joinPath(*folder, kFile);
}

void WidgetSnapshot::write() const {
    auto file = fileURL();
    if (!file) {
        return;
    }
    auto bytes = json::encode(*this);
    if (!bytes) {
        return;
    }
    // The folder is made owner-only (0700) before the file is written owner-only (0600). The
    // results of both calls are ignored, so failures stay silent, as the header promises.
    platform::createDirectories(platform::parentPath(*file), 0700);
    platform::writeFileAtomically(*file, *bytes, 0600);
}

std::optional<WidgetSnapshot> WidgetSnapshot::read() {
    auto file = fileURL();
    if (!file) {
        return std::nullopt;
    }
    // The read is bounded by kFileLimit, and its result is decoded only when it succeeds.
    auto bytes = platform::readRegularFile(*file, kFileLimit);
    if (!bytes) {
        return std::nullopt;
    }
    return json::decode<WidgetSnapshot>(*bytes);
}

WELMO_FIELDS(WidgetSnapshot::Disk, WELMO_FIELD(name), WELMO_FIELD(freeBytes), WELMO_FIELD(totalBytes),
             WELMO_FIELD(external))

WELMO_FIELDS(WidgetSnapshot::App, WELMO_FIELD(name), WELMO_FIELD(bundlePath), WELMO_FIELD(cpuPercent),
             WELMO_FIELD(memoryBytes), WELMO_FIELD(ai))

WELMO_FIELDS(WidgetSnapshot, WELMO_FIELD(date), WELMO_FIELD(level), WELMO_FIELD(health), WELMO_FIELD(cpu),
             WELMO_FIELD(memoryUsed), WELMO_FIELD(memoryTotal), WELMO_FIELD(pressure), WELMO_FIELD(swapBytes),
             WELMO_FIELD(cpuCelsius), WELMO_FIELD(jobs), WELMO_FIELD(disks), WELMO_FIELD(apps),
             WELMO_FIELD(network))

} // namespace welmo
