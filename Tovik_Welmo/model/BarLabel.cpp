/*
 * Derives what the menu-bar items display from a snapshot and the settings: the raw setting
 * strings for layout and network style, the bounded history of network rates, the short rate text,
 * the gauge symbol for a load level, and the label of the main item or of one metric. sparkbars
 * turns a list of rates into bar rectangles in the same 14 slots the history keeps.
 */
#include "Tovik_Welmo/model/BarLabel.hpp"

#include "core/common/Numbers.hpp"
#include "core/compact/CompactStatus.hpp"

#include <algorithm>
#include <cmath>

namespace welmo {

const char* rawValue(BarLayout layout) {
    // Any value other than separate maps to "together", and the parsing below accepts only these
    // exact, case-sensitive strings; anything else yields nothing.
    return layout == BarLayout::separate ? "separate" : "together";
}

const char* rawValue(NetworkStyle style) {
    return style == NetworkStyle::bars ? "bars" : "numbers";
}

std::optional<BarLayout> barLayoutFromRaw(std::string_view raw) {
    if (raw == "together") {
        return BarLayout::together;
    }
    if (raw == "separate") {
        return BarLayout::separate;
    }
    return std::nullopt;
}

std::optional<NetworkStyle> networkStyleFromRaw(std::string_view raw) {
    if (raw == "numbers") {
        return NetworkStyle::numbers;
    }
    if (raw == "bars") {
        return NetworkStyle::bars;
    }
    return std::nullopt;
}

void TrafficHistory::append(const std::optional<SensorReport>& report) {
    if (!report) {
        return;
    }
    samples.emplace_back(report->networkInBytesPerSec, report->networkOutBytesPerSec);
    // Only the newest kCapacity pairs stay: with 15 samples, the oldest one is erased and 14
    // remain.
    if (samples.size() > kCapacity) {
        samples.erase(samples.begin(), samples.end() - kCapacity);
    }
}

std::pair<std::vector<double>, std::vector<double>> TrafficHistory::splitRates() const {
    std::vector<double> outs;
    std::vector<double> ins;
    for (const auto& [in, out] : samples) {
        outs.push_back(out);
        ins.push_back(in);
    }
    // The outgoing rates come first in the pair, the reverse of each sample's order.
    return {outs, ins};
}

std::string compactRate(double b) {
    // NaN fails every comparison; an infinite rate is no reading either.
    if (!(b >= 1024) || std::isinf(b)) {
        return "0";
    }
    // Thresholds are in binary units: 524288 gives "512K", 1572864 gives "1.5M", and from
    // 104857600 (100 MiB) on the decimal is dropped to keep the width.
    if (b < 1048576) {
        return formatFixed(b / 1024, 0) + "K";
    }
    if (b < 104857600) {
        return formatFixed(b / 1048576, 1) + "M";
    }
    return formatFixed(b / 1048576, 0) + "M";
}

const char* levelGaugeSymbol(std::optional<LoadLevel> level) {
    if (!level) {
        return "gauge.with.dots.needle.0percent";
    }
    switch (*level) {
    case LoadLevel::ok:
        return "gauge.with.dots.needle.33percent";
    case LoadLevel::busy:
        return "gauge.with.dots.needle.50percent";
    case LoadLevel::overloaded:
        return "gauge.with.dots.needle.67percent";
    case LoadLevel::critical:
        return "exclamationmark.triangle.fill";
    }
    // Reached only for a value outside the enum's listed cases.
    return "gauge.with.dots.needle.0percent";
}

namespace {

TrafficPart trafficPart(const SensorReport& report, const TrafficHistory& traffic, NetworkStyle style) {
    return {report.networkInBytesPerSec, report.networkOutBytesPerSec, traffic.samples,
            style == NetworkStyle::bars};
}

BarLabel symbolOnly(std::string symbol, std::string tooltip) {
    BarLabel label;
    label.style = BarLabel::Style::symbol;
    label.symbol = std::move(symbol);
    label.tooltip = std::move(tooltip);
    return label;
}

} // namespace

BarLabel statusLabel(const WelmoSnapshot* snapshot, const TrafficHistory& traffic, std::string_view bar,
                     BarLayout layout, NetworkStyle style) {
    if (!snapshot) {
        return symbolOnly(levelGaugeSymbol(std::nullopt), {});
    }
    std::vector<BarPart> parts;
    // In the separate layout no parts are built here, so the label becomes an image with only the
    // gauge of the level.
    if (layout == BarLayout::together) {
        for (BarMetric m : parseBarMetrics(bar)) {
            // With sensors, network becomes the traffic part; without them it goes through
            // valueText like any other metric, and metrics with no value are left out.
            if (m == BarMetric::network && snapshot->sensors) {
                parts.emplace_back(trafficPart(*snapshot->sensors, traffic, style));
            } else if (auto text = valueText(*snapshot, m)) {
                parts.emplace_back(TextPart{symbolName(m), *text});
            }
        }
    }
    BarLabel label;
    label.tooltip = Compact::statusLine(*snapshot);
    label.level = snapshot->assessment.level;
    if (parts.size() == 1) {
        // A single text part that has no symbol of its own is shown as plain text beside the gauge
        // of the level instead of as an image.
        if (auto* text = std::get_if<TextPart>(&parts.front()); text && !text->symbol) {
            label.style = BarLabel::Style::textAndIcon;
            label.text = text->value;
            label.symbol = levelGaugeSymbol(label.level);
            return label;
        }
    }
    label.style = BarLabel::Style::image;
    label.parts = std::move(parts);
    return label;
}

BarLabel metricLabel(const WelmoSnapshot* snapshot, const TrafficHistory& traffic, BarMetric metric,
                     NetworkStyle style) {
    // When the metric has no symbol name, "cpu" is used as the symbol for the no-value label.
    std::string fallback = symbolName(metric).value_or("cpu");
    if (!snapshot) {
        return symbolOnly(fallback, title(metric));
    }
    BarLabel label;
    label.style = BarLabel::Style::image;
    label.tooltip = title(metric);
    if (metric == BarMetric::network && snapshot->sensors) {
        label.parts.emplace_back(trafficPart(*snapshot->sensors, traffic, style));
        return label;
    }
    auto text = valueText(*snapshot, metric);
    if (!text) {
        return symbolOnly(fallback, title(metric));
    }
    // The cpu metric always gets the "cpu" symbol here, whatever symbolName returns for it.
    label.parts.emplace_back(
        TextPart{metric == BarMetric::cpu ? std::optional<std::string>("cpu") : symbolName(metric), *text});
    return label;
}

std::vector<BarRect> sparkbars(const std::vector<double>& values, double width, double height) {
    std::vector<BarRect> bars;
    if (values.empty()) {
        return bars;
    }
    constexpr size_t slots = TrafficHistory::kCapacity;
    // A rate that is no number, or below zero after a counter reset, draws as an idle one.
    auto rate = [](double v) { return std::isfinite(v) && v > 0 ? v : 0.0; };
    // A floor of 64 KiB/s keeps an idle line from filling the chart with noise.
    double scale = 65536.0;
    for (double v : values) {
        scale = std::max(scale, rate(v));
    }
    size_t n = std::min(values.size(), slots);
    // Fewer values than slots are pushed to the right; more than 14 keep only the newest 14.
    size_t offset = values.size() < slots ? slots - values.size() : 0;
    double slot = width / double(slots);
    double barWidth = std::max(slot - 0.5, 1.0);
    for (size_t i = 0; i < n; ++i) {
        double v = rate(values[values.size() - n + i]);
        // Example: three values 0, 32768 and 131072 in a 28 by 10 chart give slot 2, bar width 1.5
        // and offset 11; the scale is 131072, so the heights are 1 (the floor), 2.5 and 10, the
        // first bar starts at x 22.25, and y is 10 minus each height.
        double h = std::max(height * (v / scale), 1.0);
        bars.push_back({slot * double(offset + i) + 0.25, height - h, barWidth, h});
    }
    return bars;
}

} // namespace welmo
