#pragma once
// The owner's fan presets and the rule that turns one into a fan's target speed.

#include "core/common/Record.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace welmo {

// `automatic` is the preset whose text is "auto" (a C++ keyword).
enum class FanPreset { automatic, boost, max };

inline constexpr std::array<FanPreset, 3> allFanPresets = {FanPreset::automatic, FanPreset::boost,
                                                           FanPreset::max};

const char* rawValue(FanPreset preset);
// Exactly "auto", "boost" or "max"; any other text gives nothing.
std::optional<FanPreset> fanPresetFromRaw(std::string_view text);

// The speed the preset asks of a fan with this range; nothing for automatic control.
std::optional<double> targetRPM(FanPreset preset, double minRPM, double maxRPM);

// The limiting rule of targetRPM by itself. With a known maximum the result never exceeds it, also
// when the minimum is 0 or unknown.
double clampRPM(double rpm, double minRPM, double maxRPM);

WELMO_RECORD(FanPreset);

} // namespace welmo
