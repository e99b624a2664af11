#pragma once
// What the load page's dials show, computed without a view: up to five half-ring gauges with their
// readings, zones and alarm, and the geometry of one gauge in its drawing area. The views only lay
// these out and paint them.

#include "Tovik_Welmo/panel/model/PanelTexts.hpp"
#include "core/monitor/WelmoSnapshot.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

struct Dial {
    std::string title;
    // The needle as a fraction of full scale, as the reading gives it: not clamped here.
    double value = 0;
    std::string text;
    std::string detail;
    double warn = 0.75;
    double danger = 0.9;
    // The reading is drawn in orange.
    bool alarm = false;
    bool operator==(const Dial&) const = default;
};

struct LoadDialsModel {
    Dial processor;
    Dial memory;
    // Only with a startup volume.
    std::optional<Dial> disk;
    // With a reading, or in the thermal-state form; none where the machine has no thermal source.
    std::optional<Dial> temperature;
    // Only with a sensor report.
    std::optional<Dial> network;
    bool operator==(const LoadDialsModel&) const = default;

    // The rows as the view stacks them: processor and memory; disk and temperature (each when
    // present); network (when present).
    std::vector<std::vector<Dial>> rows() const;
};

LoadDialsModel loadDials(const WelmoSnapshot& snapshot);

// Where the needle rests for a thermal state when there is no temperature reading.
double thermalLevel(const std::string& state);

// --- The gauge -----------------------------------------------------------------------------------
// Screen coordinates in points, y growing downwards. Angles in degrees: 180 points left, 270 up,
// 360 right.

inline constexpr double kGaugeWidth = 128;
inline constexpr double kGaugeHeight = 70;

struct GaugePoint {
    double x = 0;
    double y = 0;
    bool operator==(const GaugePoint&) const = default;
};

struct GaugeLine {
    GaugePoint from;
    GaugePoint to;
    bool operator==(const GaugeLine&) const = default;
};

// One zone of the ring: an arc of the gauge's radius from the smaller angle to the larger, over the top.
struct GaugeZone {
    Tint tint = Tint::green;
    double opacity = 1;
    double fromDegrees = 180;
    double toDegrees = 360;
    bool operator==(const GaugeZone&) const = default;
};

struct DialGaugeGeometry {
    GaugePoint centre;
    double radius = 0;
    // Green, orange and red, painted in this order with flat ends.
    std::array<GaugeZone, 3> zones;
    static constexpr double zoneWidth = 7;
    // At the fractions 0, 0.1, … 1; the ticks at 0, 0.5 and 1 are longer. Secondary colour, width 1.
    std::array<GaugeLine, 11> ticks;
    // From the centre; primary colour, round ends.
    GaugeLine needle;
    static constexpr double needleWidth = 2.5;
    static constexpr double hubDiameter = 8;
    bool operator==(const DialGaugeGeometry&) const = default;
};

// 180° + 180° × the fraction limited to 0 … 1; NaN counts as 0.
double dialAngle(double fraction);
GaugePoint dialPoint(GaugePoint centre, double degrees, double distance);
DialGaugeGeometry dialGauge(const Dial& dial, double width = kGaugeWidth, double height = kGaugeHeight);

} // namespace welmo
