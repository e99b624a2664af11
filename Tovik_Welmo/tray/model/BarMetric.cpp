/*
 * Maps each bar metric to its setting name, its title, its symbol name and its value text for one
 * snapshot, and reads and rewrites the comma-separated "barMetrics" setting. barMetricFromRaw,
 * parseBarMetrics and toggleBarMetric all go through rawValue, so a setting written by
 * toggleBarMetric parses back to the same metrics. Any order the text gives is dropped on parsing:
 * results follow kAllBarMetrics.
 */
#include "Tovik_Welmo/tray/model/BarMetric.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/NumberTexts.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "core/common/Numbers.hpp"

#include <algorithm>
#include <set>

namespace welmo {

namespace {
// Binary units: memory and free disk space are shown in GiB, network rates in MiB per second.
constexpr double kGiB = 1073741824.0;
constexpr double kMiB = 1048576.0;
} // namespace

const char* rawValue(BarMetric metric) {
    switch (metric) {
    case BarMetric::cpu:
        return "cpu";
    case BarMetric::memory:
        return "memory";
    case BarMetric::temperature:
        return "temperature";
    case BarMetric::disk:
        return "disk";
    case BarMetric::network:
        return "network";
    case BarMetric::power:
        return "power";
    case BarMetric::health:
        return "health";
    }
    // Reached only for a value outside the enum's listed cases.
    return "cpu";
}

std::optional<BarMetric> barMetricFromRaw(std::string_view raw) {
    for (BarMetric m : kAllBarMetrics) {
        if (raw == rawValue(m)) {
            return m;
        }
    }
    return std::nullopt;
}

std::string title(BarMetric metric) {
    switch (metric) {
    case BarMetric::cpu:
        return localized("Процессор");
    case BarMetric::memory:
        return localized("Память");
    case BarMetric::temperature:
        return localized("Температура");
    case BarMetric::disk:
        return localized("Диск");
    case BarMetric::network:
        return localized("Сеть");
    case BarMetric::power:
        return localized("Потребление");
    case BarMetric::health:
        return localized("Здоровье");
    }
    return {};
}

std::optional<std::string> symbolName(BarMetric metric) {
    switch (metric) {
    case BarMetric::cpu:
        return std::nullopt;
    case BarMetric::memory:
        return "memorychip";
    case BarMetric::temperature:
        return "thermometer.medium";
    case BarMetric::disk:
        return "internaldrive";
    case BarMetric::network:
        return "arrow.up.arrow.down";
    case BarMetric::power:
        return "bolt";
    case BarMetric::health:
        return "heart";
    }
    return std::nullopt;
}

std::optional<std::string> valueText(const WelmoSnapshot& s, BarMetric metric) {
    switch (metric) {
    case BarMetric::cpu:
        // The usage is multiplied by 100 and rounded, so 0.374 gives "37%".
        return integerText(s.metrics.cpu.usage * 100, ToInteger::rounded) + "%";
    case BarMetric::memory:
        return decimalText(double(s.metrics.memory.usedBytes) / kGiB, 1) + " " + unitGB();
    case BarMetric::temperature:
        if (!s.sensors || !s.sensors->cpuCelsius) {
            return std::nullopt;
        }
        // Truncated, not rounded: 47.9 °C shows as "47°".
        return integerText(*s.sensors->cpuCelsius, ToInteger::truncated) + "°";
    case BarMetric::disk: {
        auto startup = s.metrics.startupVolume();
        if (!startup) {
            return std::nullopt;
        }
        // No decimals here, unlike memory's one, so free space stays short.
        return formatFixed(double(startup->freeBytes) / kGiB, 0) + " " + unitGB();
    }
    case BarMetric::network:
        if (!s.sensors) {
            return std::nullopt;
        }
        // Incoming first, each with one decimal: 1572864 and 524288 bytes per second give "↓1,5
        // ↑0,5" (decimal sign as decimalText writes it).
        return "↓" + decimalText(s.sensors->networkInBytesPerSec / kMiB, 1) + " ↑" +
               decimalText(s.sensors->networkOutBytesPerSec / kMiB, 1);
    case BarMetric::power:
        if (!s.sensors || !s.sensors->systemWatts) {
            return std::nullopt;
        }
        return powerText(*s.sensors->systemWatts);
    case BarMetric::health:
        if (!s.health) {
            return std::nullopt;
        }
        return formatInteger(s.health->score);
    }
    return std::nullopt;
}

std::string powerText(double watts) {
    return integerText(watts, ToInteger::rounded) + localized(" Вт");
}

std::vector<BarMetric> parseBarMetrics(std::string_view text) {
    // The set drops duplicates; the order of the output comes from kAllBarMetrics, not from the
    // text. The views point into `text`, which outlives the loop.
    std::set<std::string_view> names;
    while (true) {
        auto comma = text.find(',');
        auto piece = text.substr(0, comma);
        if (!piece.empty()) {
            names.insert(piece);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        // A trailing or doubled comma leaves an empty piece, which is skipped above.
        text.remove_prefix(comma + 1);
    }
    std::vector<BarMetric> out;
    for (BarMetric m : kAllBarMetrics) {
        if (names.count(rawValue(m))) {
            out.push_back(m);
        }
    }
    return out;
}

std::string toggleBarMetric(std::string_view text, BarMetric metric) {
    // The text is parsed first, so unknown names and duplicates in it are dropped from the result.
    auto list = parseBarMetrics(text);
    auto it = std::find(list.begin(), list.end(), metric);
    if (it != list.end()) {
        list.erase(it);
    } else {
        // The metric is added last in the written text, but a later parse puts it back into
        // canonical order: "memory,cpu" toggled with health gives "cpu,memory,health".
        list.push_back(metric);
    }
    std::string out;
    for (BarMetric m : list) {
        if (!out.empty()) {
            out += ",";
        }
        out += rawValue(m);
    }
    return out;
}

std::string title(LoadLevel level) {
    switch (level) {
    case LoadLevel::ok:
        return localized("Нагрузка в норме");
    case LoadLevel::busy:
        return localized("Компьютер занят");
    case LoadLevel::overloaded:
        return localized("Компьютер перегружен");
    case LoadLevel::critical:
        return localized("Критическая нагрузка");
    }
    return {};
}

} // namespace welmo
