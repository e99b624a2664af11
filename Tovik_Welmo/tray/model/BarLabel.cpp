/*
 * Turns each sensor snapshot into what the tray bar draws. Stored layout and network-style strings
 * map back to enums, and TrafficHistory keeps the latest network rates. statusLabel or metricLabel
 * builds a BarLabel: a bare symbol, a text with a gauge icon, or an image made of parts. slotTiles
 * then breaks that label into tiles, and slotValue splits each figure from its unit. The glyph
 * colour comes from the tray's colours or from the median background pixel, and sparkbars lays out
 * the chart bars for a history. Append each report to the history before building labels from it,
 * so the charts include the newest sample.
 */
#include "Tovik_Welmo/tray/model/BarLabel.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/NumberTexts.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "core/common/Numbers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <tuple>

namespace welmo {

// Every value but separate writes as "together", matching barLayoutFromRaw below.
const char* rawValue(BarLayout layout) {
    return layout == BarLayout::separate ? "separate" : "together";
}

const char* rawValue(NetworkStyle style) {
    return style == NetworkStyle::bars ? "bars" : "numbers";
}

// Exact, case-sensitive match; an unknown or empty string gives nullopt, so the caller picks the
// default.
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

// A missing report adds nothing. Each sample is stored as the pair (in, out).
void TrafficHistory::append(const std::optional<SensorReport>& report) {
    if (!report) {
        return;
    }
    samples.emplace_back(report->networkInBytesPerSec, report->networkOutBytesPerSec);
    // Only the newest kCapacity samples stay; the oldest go from the front.
    if (samples.size() > kCapacity) {
        samples.erase(samples.begin(), samples.end() - kCapacity);
    }
}

// The pair comes back as (outs, ins), the reverse of the stored order; tileOf puts the outgoing
// rates in the upper chart.
std::pair<std::vector<double>, std::vector<double>> TrafficHistory::splitRates() const {
    std::vector<double> outs;
    std::vector<double> ins;
    for (const auto& [in, out] : samples) {
        outs.push_back(out);
        ins.push_back(in);
    }
    return {outs, ins};
}

// Below 1024 bytes/s the rate shows "0". Below 1 MiB it shows whole KiB, e.g. 5120 gives "5K".
// Below 100 MiB it shows MiB with one decimal, and above that whole MiB.
std::string compactRate(double b) {
    // NaN fails every comparison; an infinite rate is no reading either.
    if (!(b >= 1024) || std::isinf(b)) {
        return "0";
    }
    if (b < 1048576) {
        return formatFixed(b / 1024, 0) + "K";
    }
    if (b < 104857600) {
        return decimalText(b / 1048576, 1) + "M";
    }
    return formatFixed(b / 1048576, 0) + "M";
}

// The final return covers a level value outside the listed cases.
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
    return "gauge.with.dots.needle.0percent";
}

namespace {

// The whole history is copied into the part, and the bars flag comes from the chosen style.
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

// Memory always appears. Health, CPU, disk and temperature appear only when known. The temperature
// is truncated toward zero, e.g. 54.9 °C shows as 54.
std::string statusTooltip(const WelmoSnapshot& s) {
    const SystemMetrics& m = s.metrics;
    // Built at every sample: each part is written onto the end, with no whole copies between.
    std::string out = title(s.assessment.level);
    out.reserve(160);
    auto add = [&](std::initializer_list<std::string_view> pieces) {
        out += " · ";
        for (std::string_view piece : pieces) {
            out += piece;
        }
    };
    if (s.health) {
        add({localized("здоровье "), formatInteger(s.health->score)});
    }
    if (auto cpu = valueText(s, BarMetric::cpu)) {
        add({localized("процессор "), *cpu});
    }
    add({localized("память "), sizeTextMBGB(m.memory.usedBytes), localized(" из "),
         sizeTextMBGB(m.memory.totalBytes)});
    if (auto v = m.startupVolume()) {
        add({localized("диск: "), freeSpaceText(v->freeBytes, v->totalBytes)});
    }
    if (s.sensors && s.sensors->cpuCelsius && std::isfinite(*s.sensors->cpuCelsius)) {
        add({formatInteger(int64_t(std::trunc(*s.sensors->cpuCelsius))), localized(" °C")});
    }
    return out;
}

// With no snapshot the label is the empty gauge without a tooltip. In separate layout no parts are
// collected, so slotTiles draws just the level gauge. Network needs sensors, and a metric without
// a value is skipped.
BarLabel statusLabel(const WelmoSnapshot* snapshot, const TrafficHistory& traffic, std::string_view bar,
                     BarLayout layout, NetworkStyle style) {
    if (!snapshot) {
        return symbolOnly(levelGaugeSymbol(std::nullopt), {});
    }
    std::vector<BarPart> parts;
    if (layout == BarLayout::together) {
        for (BarMetric m : parseBarMetrics(bar)) {
            if (m == BarMetric::network && snapshot->sensors) {
                parts.emplace_back(trafficPart(*snapshot->sensors, traffic, style));
            } else if (auto text = valueText(*snapshot, m)) {
                parts.emplace_back(TextPart{symbolName(m), *text});
            }
        }
    }
    BarLabel label;
    label.tooltip = statusTooltip(*snapshot);
    label.level = snapshot->assessment.level;
    // Exactly one text part with no symbol of its own shows as text beside a gauge that matches
    // the level.
    if (parts.size() == 1) {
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

// A metric without a symbol name falls back to the "cpu" symbol. Network without sensors goes on
// to valueText like any other metric.
BarLabel metricLabel(const WelmoSnapshot* snapshot, const TrafficHistory& traffic, BarMetric metric,
                     NetworkStyle style) {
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
    label.parts.emplace_back(
        TextPart{metric == BarMetric::cpu ? std::optional<std::string>("cpu") : symbolName(metric), *text});
    return label;
}

namespace {

// The square draws its figures in a box as high as a digit, where a comma's tail would leave it or
// run into the level's mark: there the decimals stand after a point.
std::string squareFigure(std::string figure) {
    std::replace(figure.begin(), figure.end(), ',', '.');
    return figure;
}

// Digits, the decimal comma and the minus sign make up a figure.
bool isFigureChar(char c) {
    return (c >= '0' && c <= '9') || c == ',' || c == '-';
}

// Every digit becomes '8', so the guide keeps the text's length and layout with one fixed digit,
// e.g. "12,3M" becomes "88,8M".
std::string guideOf(std::string text) {
    for (char& c : text) {
        if (c >= '0' && c <= '9') {
            c = '8';
        }
    }
    return text;
}

SlotTile symbolTile(std::string symbol) {
    SlotTile tile;
    tile.symbol = std::move(symbol);
    return tile;
}

// A traffic part in numbers style gives two rows, out then in, with no units. The tile's text
// keeps the comma form and arrows, e.g. "↑5K ↓2K".
SlotTile tileOf(const BarPart& part) {
    SlotTile tile;
    if (const auto* text = std::get_if<TextPart>(&part)) {
        tile.kind = SlotTile::Kind::values;
        tile.symbol = text->symbol.value_or("");
        tile.rows = {slotValue(text->value)};
        tile.text = text->value;
    } else {
        const auto& traffic = std::get<TrafficPart>(part);
        std::string out = compactRate(traffic.outBytes);
        std::string in = compactRate(traffic.inBytes);
        if (traffic.bars) {
            tile.kind = SlotTile::Kind::charts;
            std::tie(tile.upper, tile.lower) = TrafficHistory{traffic.history}.splitRates();
        } else {
            tile.kind = SlotTile::Kind::values;
            tile.rows = {{squareFigure(out), ""}, {squareFigure(in), ""}};
        }
        tile.text = "↑" + out + " ↓" + in;
    }
    tile.textGuide = guideOf(tile.text);
    return tile;
}

} // namespace

// The figure is the leading run of figure characters, and the unit is the rest with its leading
// spaces removed. If that run is empty or has no digit (e.g. "-"), the whole text stays as the
// figure with an empty unit. Example: "12,5 %" gives figure "12,5" and unit "%". The figure then
// rounds to "13", which squareFigure leaves as it is.
SlotValue slotValue(std::string_view text) {
    size_t end = 0;
    while (end < text.size() && isFigureChar(text[end])) {
        ++end;
    }
    if (end == 0 ||
        std::none_of(text.begin(), text.begin() + long(end), [](char c) { return c >= '0' && c <= '9'; })) {
        return {std::string(text), ""};
    }
    SlotValue value{std::string(text.substr(0, end)), std::string(text.substr(end))};
    value.unit.erase(0, value.unit.find_first_not_of(' '));
    // The figures are written with a decimal comma whatever the locale; so are they read.
    auto number = [&value] {
        std::string figure = value.figure;
        std::replace(figure.begin(), figure.end(), ',', '.');
        double n = 0;
        std::from_chars(figure.data(), figure.data() + figure.size(), n);
        return n;
    };
    // A thousand gibibytes and more read in tebibytes, as the sizes elsewhere do.
    if (value.unit == unitGB() && number() >= 1000) {
        value.figure = decimalText(number() / 1024, 1);
        value.unit = unitTB();
        value.unitNeeded = true;
    }
    // A figure longer than three characters that has decimals is rounded to a whole number to fit
    // the square; "7,2" keeps its decimal.
    if (value.figure.size() > 3 && value.figure.find(',') != std::string::npos) {
        value.figure = formatInteger(std::llround(number()));
    }
    value.figure = squareFigure(value.figure);
    return value;
}

// The level goes to the first tile with a single values row, or otherwise to the first tile, so
// only one tile draws it.
std::vector<SlotTile> slotTiles(const BarLabel& label) {
    switch (label.style) {
    case BarLabel::Style::symbol:
        return {symbolTile(label.symbol)};
    case BarLabel::Style::textAndIcon: {
        SlotTile tile;
        tile.kind = SlotTile::Kind::values;
        tile.rows = {slotValue(label.text)};
        tile.level = label.level;
        tile.text = label.text;
        tile.textGuide = guideOf(label.text);
        return {tile};
    }
    case BarLabel::Style::image:
        break;
    }
    if (label.parts.empty()) {
        // The gauge alone shows the level by itself.
        return {symbolTile(levelGaugeSymbol(label.level))};
    }
    std::vector<SlotTile> tiles;
    for (const auto& part : label.parts) {
        tiles.push_back(tileOf(part));
    }
    if (label.level) {
        auto single = std::find_if(tiles.begin(), tiles.end(), [](const SlotTile& t) {
            return t.kind == SlotTile::Kind::values && t.rows.size() == 1;
        });
        (single != tiles.end() ? *single : tiles.front()).level = label.level;
    }
    return tiles;
}

// This inverts the sRGB transfer curve. The 256-entry table is built on the first call and reused
// for every pixel after that.
double linearChannel(uint8_t channel) {
    // Worked out once: the background is judged from a slot's every pixel.
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (size_t i = 0; i < t.size(); ++i) {
            double c = double(i) / 255.0;
            t[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return table[channel];
}

// Relative luminance uses the sRGB/Rec. 709 weights on the linear channels.
double luminance(platform::Rgb colour) {
    return 0.2126 * linearChannel(colour.red) + 0.7152 * linearChannel(colour.green) +
           0.0722 * linearChannel(colour.blue);
}

// This is the WCAG contrast ratio, from 1 for equal colours up to 21 for black on white.
double contrastRatio(platform::Rgb a, platform::Rgb b) {
    double la = luminance(a);
    double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A tie goes to black. On a white background black gives 21 against white's 1, so black wins.
platform::Rgb glyphColourOn(platform::Rgb background) {
    constexpr platform::Rgb black{0, 0, 0};
    constexpr platform::Rgb white{255, 255, 255};
    return contrastRatio(background, black) >= contrastRatio(background, white) ? black : white;
}

// Pixels past the end of covered count as bare. With an even count, the upper of the two middle
// pixels is taken. When every pixel is covered, or there are none, there is no answer.
std::optional<platform::Rgb> backgroundBehind(const std::vector<platform::Rgb>& pixels,
                                              const std::vector<bool>& covered) {
    std::vector<std::pair<double, platform::Rgb>> bare;
    bare.reserve(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (i >= covered.size() || !covered[i]) {
            bare.emplace_back(luminance(pixels[i]), pixels[i]);
        }
    }
    if (bare.empty()) {
        return std::nullopt;
    }
    auto middle = bare.begin() + long(bare.size() / 2);
    std::nth_element(bare.begin(), middle, bare.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return middle->second;
}

// The tray's own foreground wins over a colour worked out from the background.
std::optional<platform::Rgb> trayGlyphColour(const std::optional<platform::TrayColours>& tray,
                                             const std::optional<platform::Rgb>& background) {
    if (tray) {
        return tray->foreground;
    }
    if (background) {
        return glyphColourOn(*background);
    }
    return std::nullopt;
}

// Bars are scaled to the largest rate, but never to less than 64 KiB/s. Each bar is at least 1
// unit high and stands on the bottom edge, e.g. 32768 in a height of 16 at the floor scale gives h
// 8 and y 8. Each bar is inset 0.25 into its slot, leaving a gap between bars.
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
    // A short history is right-aligned, so the newest sample always sits in the last slot.
    size_t offset = values.size() < slots ? slots - values.size() : 0;
    double slot = width / double(slots);
    double barWidth = std::max(slot - 0.5, 1.0);
    for (size_t i = 0; i < n; ++i) {
        double v = rate(values[values.size() - n + i]);
        double h = std::max(height * (v / scale), 1.0);
        bars.push_back({slot * double(offset + i) + 0.25, height - h, barWidth, h});
    }
    return bars;
}

} // namespace welmo
