#pragma once
// What a menu-bar item shows: the parts of its label for a snapshot and the settings, the short
// history of network rates behind its bar charts, and the geometry of those charts. Painting the
// label belongs to the views.

#include "Tovik_Welmo/tray/model/BarMetric.hpp"
#include "core/monitor/LoadLevel.hpp"
#include "core/monitor/SensorReport.hpp"
#include "core/monitor/WelmoSnapshot.hpp"
#include "platform/TrayBackground.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace welmo {

enum class BarLayout { together, separate };
enum class NetworkStyle { numbers, bars };

const char* rawValue(BarLayout layout);
const char* rawValue(NetworkStyle style);
std::optional<BarLayout> barLayoutFromRaw(std::string_view raw);
std::optional<NetworkStyle> networkStyleFromRaw(std::string_view raw);

// The last network rates (incoming, outgoing) in bytes per second, oldest first.
struct TrafficHistory {
    static constexpr size_t kCapacity = 14;
    std::vector<std::pair<double, double>> samples;

    // Without a sensor report nothing changes; otherwise the report's rates are added and only the
    // last kCapacity pairs kept.
    void append(const std::optional<SensorReport>& report);
    // (outgoing rates, incoming rates), each in sample order.
    std::pair<std::vector<double>, std::vector<double>> splitRates() const;
    bool operator==(const TrafficHistory&) const = default;
};

// A rate in four characters or so: "0" below 1 KiB/s (and for no number), "512K", "1,5M", "230M".
std::string compactRate(double bytesPerSecond);

// One part of a label: a symbol with a value, or the two network rates.
struct TextPart {
    std::optional<std::string> symbol;
    std::string value;
    bool operator==(const TextPart&) const = default;
};
struct TrafficPart {
    double inBytes = 0;
    double outBytes = 0;
    std::vector<std::pair<double, double>> history;
    bool bars = false; // bar charts of the history instead of the two numbers
    bool operator==(const TrafficPart&) const = default;
};
using BarPart = std::variant<TextPart, TrafficPart>;

// The gauge drawn for a load level; with no level yet, the empty gauge.
const char* levelGaugeSymbol(std::optional<LoadLevel> level);

// A whole label.
struct BarLabel {
    enum class Style {
        symbol,      // the symbol alone (no snapshot yet, or no value)
        textAndIcon, // `text` beside the symbol `symbol`
        image,       // the gauge of `level` (when set) and the parts, drawn into one image
    };
    Style style = Style::symbol;
    std::string symbol;
    std::string text;
    std::optional<LoadLevel> level;
    std::vector<BarPart> parts;
    std::string tooltip;
    bool operator==(const BarLabel&) const = default;
};

// The status item's tooltip in the interface's language: "Компьютер занят · здоровье 87 · процессор 37% ·
// память 3,5 ГБ из 16,0 ГБ · диск: свободно 12,6 ГБ · 47 °C" (parts without a reading left out).
std::string statusTooltip(const WelmoSnapshot& snapshot);

// The main item's label. `snapshot` is null before the first sample; `bar` is the text of the
// setting "barMetrics".
BarLabel statusLabel(const WelmoSnapshot* snapshot, const TrafficHistory& traffic, std::string_view bar,
                     BarLayout layout, NetworkStyle style);
// The label of the item of one metric in the separate layout.
BarLabel metricLabel(const WelmoSnapshot* snapshot, const TrafficHistory& traffic, BarMetric metric,
                     NetworkStyle style);

// A tray slot is square and small (22 to 24 pixels in most panels): the label's picture would
// shrink into it until nothing reads. There every value gets a slot of its own, its figure drawn
// large, its unit and symbol only where they fit, and the load level as a coloured mark.

// A value as a square slot shows it.
struct SlotValue {
    std::string figure; // drawn large: "37", "3.5", "512K"
    std::string unit;   // drawn small where there is room: "%", "ГБ", "°", "Вт"
    // A unit other than the metric's own (ТБ for ГБ) is drawn even where the figure must narrow
    // for it: without it "1.2" would read as gigabytes.
    bool unitNeeded = false;
    bool operator==(const SlotValue&) const = default;
};

// What one square slot shows.
struct SlotTile {
    enum class Kind {
        symbol, // `symbol` alone (no snapshot yet, no value, or the gauge with no values)
        values, // one value, or the two network rates, outgoing above incoming
        charts, // the two network bar charts, outgoing above incoming
    };
    Kind kind = Kind::symbol;
    std::string symbol; // values: the metric's symbol, drawn where it fits
    std::vector<SlotValue> rows;
    std::vector<double> upper; // charts: the outgoing rates, oldest first
    std::vector<double> lower; // charts: the incoming rates
    std::optional<LoadLevel> level;
    std::string text;      // the slot in words, for a panel that shows text beside the icon
    std::string textGuide; // the widest such text, every digit an 8
    bool operator==(const SlotTile&) const = default;
};

// The slots of a label: one per value, the network rates sharing one; the level goes to the first
// slot of a single value (else to the first slot).
std::vector<SlotTile> slotTiles(const BarLabel& label);
// "37%" → 37 and %, "3,5 ГБ" → 3.5 and ГБ, "87" → 87 alone. A figure longer than three characters
// loses its decimals ("12,6" → "13"), and 1000 ГБ or more reads in ТБ ("1234 ГБ" → 1.2 ТБ), so that
// it can stay large in a square, its decimals after a point as the square draws them.
SlotValue slotValue(std::string_view text);

// The colours of a tray item's glyphs. Luminance as WCAG 2 defines it (0 black, 1 white) and the
// contrast ratio of two colours (1 to 21).
double luminance(platform::Rgb colour);
// An sRGB channel's linear light, 0 to 1, as the luminance weighs it.
double linearChannel(uint8_t channel);
double contrastRatio(platform::Rgb a, platform::Rgb b);
// Black or white, whichever stands out more on the background.
platform::Rgb glyphColourOn(platform::Rgb background);
// The colour behind an item: of the screen's pixels that its own picture leaves bare (`covered`
// false), the one of median luminance; none when no pixel is bare.
std::optional<platform::Rgb> backgroundBehind(const std::vector<platform::Rgb>& pixels,
                                              const std::vector<bool>& covered);
// The glyph colour on a tray: the one the tray asks for where it says, else the one that stands out
// on the background seen; none when neither is known.
std::optional<platform::Rgb> trayGlyphColour(const std::optional<platform::TrayColours>& tray,
                                             const std::optional<platform::Rgb>& background);

// One bar of a chart, in points, y growing downwards.
struct BarRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const BarRect&) const = default;
};
// The bars of the last 14 values in a chart of the given size: right-aligned slots, heights against
// the largest value with a floor of 64 KiB/s, every bar at least one point high.
std::vector<BarRect> sparkbars(const std::vector<double>& values, double width, double height);

} // namespace welmo
