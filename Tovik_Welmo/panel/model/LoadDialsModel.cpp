/*
 * Builds the load page's dial readings from a snapshot, and the geometry of one gauge. loadDials
 * always fills processor and memory, adds disk when there is a startup volume, fills temperature
 * through temperatureDial, and adds network only with a sensor report. rows() then groups the
 * present dials for the view. dialGauge turns fractions into angles with dialAngle, which clamps
 * them to 0 … 1 so that zones, ticks and needle stay on the upper half ring. dialPoint places each
 * point from the centre by angle and distance.
 */
#include "Tovik_Welmo/panel/model/LoadDialsModel.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/NumberTexts.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "Tovik_Welmo/common/model/ValueTexts.hpp"
#include "core/common/Numbers.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace welmo {

namespace {

// Bytes in a mebibyte; the network dial shows rates in MiB/s.
constexpr double kMiB = 1048576.0;

// Three cases: a sensor temperature gives a scaled reading; no reading with an "unknown" state
// gives no dial; otherwise the needle rests at the state's level inside the default zones. The
// alarm follows the thermal state even when a temperature is shown.
std::optional<Dial> temperatureDial(const SystemMetrics& metrics,
                                    const std::optional<SensorReport>& sensors) {
    // "unknown" is a machine without a thermal source: nothing to warn of, as on the load page.
    const bool noSource = metrics.thermalState == "unknown";
    Dial d;
    d.title = localized("Температура");
    d.alarm = metrics.thermalState != "nominal" && !noSource;
    if (sensors && sensors->cpuCelsius) {
        double t = *sensors->cpuCelsius;
        // Maps the 30 … 110 °C scale onto 0 … 1, so 70 °C gives 0.5; readings outside the scale
        // leave that range and are clamped only when drawn.
        d.value = (t - 30) / 80;
        d.text = integerText(t, ToInteger::truncated) + localized(" °C");
        d.detail = noSource ? std::string() : thermalText(metrics.thermalState);
        // 85.2 °C and 100 °C on the 30 … 110 °C scale.
        d.warn = 0.69;
        // Together with warn, these replace the Dial defaults of 0.75 and 0.9 for this scale only.
        d.danger = 0.875;
    } else if (noSource) {
        return std::nullopt;
    } else {
        d.value = thermalLevel(metrics.thermalState);
        d.text = thermalText(metrics.thermalState);
    }
    return d;
}

Dial networkDial(const SensorReport& sensors) {
    Dial d;
    d.title = localized("Сеть");
    const std::string unit = localized("МБ/с");
    // The incoming rate is the dial's figure and the outgoing rate its line below, both with one
    // decimal.
    d.text = "↓ " + decimalText(sensors.networkInBytesPerSec / kMiB, 1) + " " + unit;
    d.detail = "↑ " + decimalText(sensors.networkOutBytesPerSec / kMiB, 1) + " " + unit;
    auto primary = sensors.primaryConnection();
    if (primary && primary->linkBitsPerSec) {
        // A 100 000 000 bit/s link carries 12 500 000 B/s, so 6 250 000 B/s incoming puts the
        // needle at 0.5; without a link speed the value stays 0.
        double link = *primary->linkBitsPerSec;
        // The incoming rate against the link's capacity in bytes per second.
        d.value = sensors.networkInBytesPerSec / (link * 0.125);
        d.detail += " · " + linkSpeedText(link);
    }
    return d;
}

} // namespace

// Any other state, "nominal" included, rests at 0.25. Against the default edges of 0.75 and 0.9,
// fair lands in green, serious in orange and critical in red.
double thermalLevel(const std::string& state) {
    if (state == "fair") {
        return 0.55;
    }
    if (state == "serious") {
        return 0.8;
    }
    if (state == "critical") {
        return 0.95;
    }
    return 0.25;
}

LoadDialsModel loadDials(const WelmoSnapshot& snapshot) {
    const auto& m = snapshot.metrics;
    LoadDialsModel out;

    out.processor.title = localized("Процессор");
    out.processor.value = m.cpu.usage;
    out.processor.text = integerText(m.cpu.usage * 100, ToInteger::rounded) + "%";
    out.processor.detail = freeCoresText(m.cpu.freeCores, m.cpu.logicalCores);

    double used = double(m.memory.usedBytes);
    double total = double(m.memory.totalBytes);
    out.memory.title = localized("Память");
    // The max with 1 keeps a zero total from dividing by zero; 12 GiB used of 16 gives 0.75.
    out.memory.value = used / std::max(total, 1.0);
    // The memory of the one form, split between the dial's figure and its line below.
    out.memory.text = sizeTextMBGB(m.memory.usedBytes);
    out.memory.detail = localized("из ") + sizeTextMBGB(m.memory.totalBytes) + localized(" · давление: ") +
                        pressureText(m.memory.pressure);
    out.memory.warn = 0.85;
    out.memory.danger = 0.95;
    // Any pressure other than "normal" draws the reading in orange.
    out.memory.alarm = m.memory.pressure != "normal";

    if (auto startup = m.startupVolume()) {
        Dial d;
        d.title = localized("Диск");
        // The used share from the free space: 100 GB free of 500 GB gives 0.8.
        d.value = 1 - double(startup->freeBytes) / std::max(double(startup->totalBytes), 1.0);
        // The free space of the one form, split between the dial's figure and its line below.
        d.text = sizeText(startup->freeBytes);
        d.detail = localized("свободно из ") + sizeText(startup->totalBytes);
        out.disk = d;
    }

    out.temperature = temperatureDial(m, snapshot.sensors);
    if (snapshot.sensors) {
        out.network = networkDial(*snapshot.sensors);
    }
    return out;
}

// The first row always holds processor and memory. The second is dropped when neither disk nor
// temperature is present, which moves network up to the second row.
std::vector<std::vector<Dial>> LoadDialsModel::rows() const {
    std::vector<std::vector<Dial>> out{{processor, memory}};
    std::vector<Dial> second;
    if (disk) {
        second.push_back(*disk);
    }
    if (temperature) {
        second.push_back(*temperature);
    }
    if (!second.empty()) {
        out.push_back(std::move(second));
    }
    if (network) {
        out.push_back({*network});
    }
    return out;
}

double dialAngle(double fraction) {
    double f = fraction >= 0 ? std::min(fraction, 1.0) : 0; // NaN fails the comparison
    // 0 gives 180 (left), 0.5 gives 270 (up) and 1 gives 360 (right).
    return 180 + 180 * f;
}

GaugePoint dialPoint(GaugePoint centre, double degrees, double distance) {
    // With y growing downwards, the sine of angles between 180 and 360 is negative, so these
    // points lie above the centre.
    double a = degrees * std::numbers::pi / 180;
    return {centre.x + distance * std::cos(a), centre.y + distance * std::sin(a)};
}

DialGaugeGeometry dialGauge(const Dial& dial, double width, double height) {
    DialGaugeGeometry g;
    // The centre sits 6 points above the bottom edge; in the default 128 × 70 area it is (64, 64)
    // and the radius is min(64, 64) − 5 = 59.
    g.centre = {width / 2, height - 6};
    g.radius = std::min(width / 2, height - 6) - 5;
    // Green runs from the left end to warn, orange from warn to danger, and red from danger to the
    // right end, each edge clamped like the needle.
    g.zones = {GaugeZone{Tint::green, 0.55, 180, dialAngle(dial.warn)},
               GaugeZone{Tint::orange, 0.75, dialAngle(dial.warn), dialAngle(dial.danger)},
               GaugeZone{Tint::red, 0.8, dialAngle(dial.danger), 360}};
    for (int i = 0; i <= 10; ++i) {
        double a = dialAngle(i / 10.0);
        // The ticks at 0, 0.5 and 1 start 13 points inside the radius and the others 9; all end 5
        // points inside it.
        double length = i % 5 == 0 ? 13 : 9;
        g.ticks[size_t(i)] = {dialPoint(g.centre, a, g.radius - length),
                              dialPoint(g.centre, a, g.radius - 5)};
    }
    // The needle ends 4 points short of the radius; its value is clamped only here, through
    // dialAngle.
    g.needle = {g.centre, dialPoint(g.centre, dialAngle(dial.value), g.radius - 4)};
    return g;
}

} // namespace welmo
