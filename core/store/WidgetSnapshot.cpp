#include "core/store/WidgetSnapshot.hpp"

#include "platform/Files.hpp"
#include "platform/Folders.hpp"

#include <algorithm>

namespace welmo {

using welmo::json::optional;
using welmo::json::put;
using welmo::json::required;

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
        w.disks.push_back({v.name, v.freeBytes, v.totalBytes, !startup || v.path != startup->path});
    }
    std::stable_sort(w.disks.begin(), w.disks.end(),
                     [](const Disk& a, const Disk& b) { return !a.external && b.external; });

    for (size_t i = 0; i < std::min(kMaxApps, s.apps.size()); ++i) {
        const auto& g = s.apps[i];
        w.apps.push_back(
            {g.name, g.bundlePath, g.cpuPercent, g.memoryBytes, g.category == ProcessCategory::aiAgent});
    }
    w.network = SensorReport::primaryConnection(s.sensors);
    return w;
}

std::optional<std::string> WidgetSnapshot::container() {
    std::string data = platform::folders().applicationSupport();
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
    platform::createDirectories(platform::parentPath(*file), 0700);
    platform::writeFileAtomically(*file, *bytes, 0600);
}

std::optional<WidgetSnapshot> WidgetSnapshot::read() {
    auto file = fileURL();
    if (!file) {
        return std::nullopt;
    }
    auto bytes = platform::readRegularFile(*file, kFileLimit);
    if (!bytes) {
        return std::nullopt;
    }
    return json::decode<WidgetSnapshot>(*bytes);
}

void to_json(welmo::json::Value& j, const WidgetSnapshot::Disk& d) {
    j = welmo::json::Value::object();
    put(j, "name", d.name);
    put(j, "freeBytes", d.freeBytes);
    put(j, "totalBytes", d.totalBytes);
    put(j, "external", d.external);
}

void from_json(const welmo::json::Value& j, WidgetSnapshot::Disk& d) {
    d.name = required<std::string>(j, "name");
    d.freeBytes = required<int64_t>(j, "freeBytes");
    d.totalBytes = required<int64_t>(j, "totalBytes");
    d.external = required<bool>(j, "external");
}

void to_json(welmo::json::Value& j, const WidgetSnapshot::App& a) {
    j = welmo::json::Value::object();
    put(j, "name", a.name);
    put(j, "bundlePath", a.bundlePath);
    put(j, "cpuPercent", a.cpuPercent);
    put(j, "memoryBytes", a.memoryBytes);
    put(j, "ai", a.ai);
}

void from_json(const welmo::json::Value& j, WidgetSnapshot::App& a) {
    a.name = required<std::string>(j, "name");
    a.bundlePath = required<std::string>(j, "bundlePath");
    a.cpuPercent = required<double>(j, "cpuPercent");
    a.memoryBytes = required<uint64_t>(j, "memoryBytes");
    a.ai = required<bool>(j, "ai");
}

void to_json(welmo::json::Value& j, const WidgetSnapshot& w) {
    j = welmo::json::Value::object();
    put(j, "date", w.date);
    put(j, "level", std::string(rawValue(w.level)));
    put(j, "health", w.health);
    put(j, "cpu", w.cpu);
    put(j, "memoryUsed", w.memoryUsed);
    put(j, "memoryTotal", w.memoryTotal);
    put(j, "pressure", w.pressure);
    put(j, "swapBytes", w.swapBytes);
    put(j, "cpuCelsius", w.cpuCelsius);
    put(j, "jobs", w.jobs);
    put(j, "disks", w.disks);
    put(j, "apps", w.apps);
    put(j, "network", w.network);
}

void from_json(const welmo::json::Value& j, WidgetSnapshot& w) {
    w.date = required<welmo::Date>(j, "date");
    auto level = loadLevelFromRaw(required<std::string>(j, "level"));
    if (!level) {
        welmo::json::detail::fail("unknown load level");
    }
    w.level = *level;
    w.health = optional<int64_t>(j, "health");
    w.cpu = required<double>(j, "cpu");
    w.memoryUsed = required<uint64_t>(j, "memoryUsed");
    w.memoryTotal = required<uint64_t>(j, "memoryTotal");
    w.pressure = required<std::string>(j, "pressure");
    w.swapBytes = required<uint64_t>(j, "swapBytes");
    w.cpuCelsius = optional<double>(j, "cpuCelsius");
    w.jobs = required<int64_t>(j, "jobs");
    w.disks = required<std::vector<WidgetSnapshot::Disk>>(j, "disks");
    w.apps = required<std::vector<WidgetSnapshot::App>>(j, "apps");
    w.network = optional<NetworkConnection>(j, "network");
}

} // namespace welmo
