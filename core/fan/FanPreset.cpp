/*
 * Maps presets to their texts and turns a preset into a target speed. Automatic has none, boost
 * takes 60% of the way from the minimum to the maximum, and max takes the maximum, each passed
 * through clampRPM.
 */
#include "core/fan/FanPreset.hpp"

#include "core/common/Fields.hpp"

namespace welmo {

namespace {
constexpr json::RawValue<FanPreset> kPresets[] = {
    {FanPreset::automatic, "auto"},
    {FanPreset::boost, "boost"},
    {FanPreset::max, "max"},
};
} // namespace

const char* rawValue(FanPreset preset) {
    // A preset missing from the table falls back to the text "auto".
    return json::rawOf(kPresets, preset).value_or("auto").data();
}

std::optional<FanPreset> fanPresetFromRaw(std::string_view text) {
    return json::fromRaw(kPresets, text);
}

std::optional<double> targetRPM(FanPreset preset, double minRPM, double maxRPM) {
    switch (preset) {
    case FanPreset::automatic:
        return std::nullopt;
    case FanPreset::boost:
        // For a range of 1200 to 6000: 1200 + 4800 × 0.6 = 4080.
        return clampRPM(minRPM + (maxRPM - minRPM) * 0.6, minRPM, maxRPM);
    case FanPreset::max:
        return clampRPM(maxRPM, minRPM, maxRPM);
    }
    return std::nullopt;
}

double clampRPM(double rpm, double minRPM, double maxRPM) {
    if (minRPM > 0) {
        // A minimum not below the maximum collapses the range to the minimum.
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

WELMO_RAW_VALUES(FanPreset, kPresets, "unknown fan preset")

} // namespace welmo
