#include "core/fan/FanPreset.hpp"

namespace welmo {

std::string rawValue(FanPreset preset) {
    switch (preset) {
    case FanPreset::automatic:
        return "auto";
    case FanPreset::boost:
        return "boost";
    case FanPreset::max:
        return "max";
    }
    return "auto";
}

std::optional<FanPreset> fanPresetFromRaw(std::string_view text) {
    for (FanPreset p : allFanPresets) {
        if (rawValue(p) == text) {
            return p;
        }
    }
    return std::nullopt;
}

std::optional<double> targetRPM(FanPreset preset, double minRPM, double maxRPM) {
    switch (preset) {
    case FanPreset::automatic:
        return std::nullopt;
    case FanPreset::boost:
        return clampRPM(minRPM + (maxRPM - minRPM) * 0.6, minRPM, maxRPM);
    case FanPreset::max:
        return clampRPM(maxRPM, minRPM, maxRPM);
    }
    return std::nullopt;
}

double clampRPM(double rpm, double minRPM, double maxRPM) {
    if (minRPM > 0) {
        if (minRPM >= maxRPM || rpm < minRPM) {
            return minRPM;
        }
        return rpm >= maxRPM ? maxRPM : rpm;
    }
    if (rpm <= 0) {
        return 0;
    }
    // A fan that reports no minimum is still held below the maximum it reports.
    return maxRPM > 0 && rpm > maxRPM ? maxRPM : rpm;
}

void to_json(json::Value& j, const FanPreset& preset) {
    j = rawValue(preset);
}

void from_json(const json::Value& j, FanPreset& preset) {
    auto p = j.is_string() ? fanPresetFromRaw(j.get_ref<const std::string&>()) : std::nullopt;
    if (!p) {
        json::detail::fail("expected a fan preset");
    }
    preset = *p;
}

} // namespace welmo
