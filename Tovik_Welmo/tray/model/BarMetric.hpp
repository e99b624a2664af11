#pragma once
// The values the owner can put into the menu bar, their texts for one snapshot, and the setting
// "barMetrics" that lists them.

#include "core/monitor/LoadLevel.hpp"
#include "core/monitor/WelmoSnapshot.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

// Declared in the canonical order, in which the menu bar always shows them.
enum class BarMetric { cpu, memory, temperature, disk, network, power, health };

inline constexpr std::array<BarMetric, 7> kAllBarMetrics{
    BarMetric::cpu,     BarMetric::memory, BarMetric::temperature, BarMetric::disk,
    BarMetric::network, BarMetric::power,  BarMetric::health};

const char* rawValue(BarMetric metric);
// Exact and case-sensitive; nothing for any other text.
std::optional<BarMetric> barMetricFromRaw(std::string_view raw);

// The metric's name for the owner ("Процессор", …).
std::string title(BarMetric metric);
// The symbol drawn before the value; the processor has none.
std::optional<std::string> symbolName(BarMetric metric);

// The value as the menu bar shows it; nothing when the snapshot lacks it.
std::optional<std::string> valueText(const WelmoSnapshot& snapshot, BarMetric metric);
// Watts rounded to a whole number: "42 Вт".
std::string powerText(double watts);

// The listed metrics in canonical order, each once; empty pieces and unknown names are skipped.
std::vector<BarMetric> parseBarMetrics(std::string_view text);
// The list with the metric taken out, or appended at the end, joined with ",".
std::string toggleBarMetric(std::string_view text, BarMetric metric);

// "Нагрузка в норме", "Компьютер занят", "Компьютер перегружен", "Критическая нагрузка".
std::string title(LoadLevel level);

} // namespace welmo
