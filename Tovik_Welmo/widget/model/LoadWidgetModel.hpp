#pragma once
// What the desktop widget shows of one widget snapshot in each of its three sizes, computed without
// a view: the header, the meters, disks, network, heavy programs and time stamp with their texts,
// fractions and colours, or the placeholder when there is no snapshot. The view only lays these out.

#include "Tovik_Welmo/panel/model/PanelTexts.hpp"
#include "core/common/Date.hpp"
#include "core/store/WidgetSnapshot.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

enum class WidgetFamily { small, medium, large };

// The widget's outer size in points by family, and what the host puts around the view: padding
// on every side and the corner radius of its background.
struct WidgetSize {
    double width = 0;
    double height = 0;
};
WidgetSize widgetSize(WidgetFamily family);
inline constexpr double kWidgetPadding = 16;
inline constexpr double kWidgetCornerRadius = 22;

// "small", "medium", "large"; nothing for any other word.
std::optional<WidgetFamily> widgetFamily(const std::string& word);
std::string widgetFamilyName(WidgetFamily family);

struct WidgetHeader {
    Tint levelTint = Tint::green;
    std::string title;
    // Only with a health score and not in the compact header of the small size.
    std::optional<std::string> score;
    Tint scoreTint = Tint::green;
    bool operator==(const WidgetHeader&) const = default;
};

// A labelled bar: processor, memory or temperature.
struct WidgetBar {
    std::string label;
    std::string value;
    // The bar's filling, limited to 0 … 1.
    double fill = 0;
    Tint tint = Tint::accent;
    bool operator==(const WidgetBar&) const = default;
};

struct WidgetDisk {
    std::string symbol; // "internaldrive" or "externaldrive"
    std::string name;
    double fill = 0;
    std::string free; // "свободно 112.2 ГБ"
    bool operator==(const WidgetDisk&) const = default;
};

struct WidgetNetwork {
    std::string symbol; // "wifi", "lock.shield" or "cable.connector"
    std::string name;
    std::optional<std::string> speed;
    std::string rates;
    bool operator==(const WidgetNetwork&) const = default;
};

struct WidgetApp {
    std::string name;
    bool ai = false;
    std::string figures;
    bool operator==(const WidgetApp&) const = default;
};

struct LoadWidgetModel {
    WidgetFamily family = WidgetFamily::small;
    // Without a snapshot only the placeholder shows.
    bool placeholder = true;
    std::string placeholderSymbol;
    std::string placeholderText;

    WidgetHeader header;
    // Small: the big processor percentage and the score beside it.
    std::string cpuPercent;
    std::optional<std::string> smallScore;
    Tint smallScoreTint = Tint::green;
    // Small shows only the memory bar; medium and large the processor, memory and, with a reading,
    // temperature bars.
    std::vector<WidgetBar> bars;
    // The first disks of the snapshot: at most 1, 2 or 3 by size.
    std::vector<WidgetDisk> disks;
    // Medium and large.
    std::string time;
    // Large only.
    std::string jobs;
    std::optional<WidgetNetwork> network;
    std::string appsHeading;
    std::vector<WidgetApp> apps;
    bool operator==(const LoadWidgetModel&) const = default;
};

LoadWidgetModel loadWidget(const std::optional<WidgetSnapshot>& snapshot, WidgetFamily family);

// The rules behind the model.
Tint widgetHealthTint(int64_t score);     // green from 80, orange from 50, else red
Tint widgetSmallScoreTint(int64_t score); // green from 80, else orange
Tint widgetBarTint(double fraction);      // orange above 0.85, else the accent colour
size_t widgetDiskLimit(WidgetFamily family);
inline constexpr size_t kWidgetApps = 4;
// "1,0 Гбит/с" from 10^9 bits per second, else whole "Мбит/с" cut towards zero.
std::string widgetLinkSpeedText(double bitsPerSec);
// "↓2,4 ↑0,3 МБ/с".
std::string widgetRatesText(double inBytesPerSec, double outBytesPerSec);
std::string widgetConnectionSymbol(NetworkConnection::Kind kind);

// Sizes as the platform's byte-count formatter words them: the memory style counts in 1024s, the
// file style in 1000s; kilobytes whole, megabytes with one decimal, larger units with two, trailing
// zeros dropped, a comma before the decimals.
enum class ByteCountStyle { memory, file };
std::string byteCountText(double bytes, ByteCountStyle style);

// The time of day of a date in the local time zone: "14:05".
std::string widgetTimeText(Date date);

} // namespace welmo
