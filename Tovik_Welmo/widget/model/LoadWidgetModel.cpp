/*
 * Turns a widget snapshot into the texts, tints and fractions the load widget draws, for three
 * sizes. Without a snapshot loadWidget gives a placeholder. Otherwise the small size gets the CPU
 * percent, an optional score and a memory bar. Medium and large add the processor bar, an optional
 * temperature bar and the time, and only large adds jobs, network and the heavy programs. Disk
 * rows are cut to one, two or three by size.
 */
#include "Tovik_Welmo/widget/model/LoadWidgetModel.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/NumberTexts.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "Tovik_Welmo/tray/model/BarMetric.hpp"
#include "core/common/Numbers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace welmo {

namespace {

// Bytes in a mebibyte, 1024 × 1024, used for the transfer rates.
constexpr double kMiB = 1048576.0;

// Clamps a fraction to 0..1: 1.3 gives 1, while -0.2 and NaN give 0.
double limited(double fraction) {
    return fraction >= 0 ? std::min(fraction, 1.0) : 0; // NaN fails the comparison
}

WidgetBar bar(std::string label, std::string value, double fraction) {
    // The tint is chosen from the unclamped fraction, so 1.3 still gives orange.
    return {std::move(label), std::move(value), limited(fraction), widgetBarTint(fraction)};
}

// Drops the zeros a fixed number of decimals leaves at the end, and the point with them.
std::string trimmed(std::string text) {
    // Only text with a decimal comma is trimmed, so integers such as "100" keep their zeros;
    // "1,50" becomes "1,5" and "2,00" becomes "2".
    if (text.find(',') == std::string::npos) {
        return text;
    }
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == ',') {
        text.pop_back();
    }
    return text;
}

// Russian counts of bytes: 1 байт, 2 байта, 5 байт, 21 байт, 22 байта, 12 байт.
std::string bytesWord(int64_t n) {
    // 22 has last 2 and lastTwo 22, giving байта; 12 has lastTwo 12, giving байт; 1 has last 1,
    // giving байт.
    int64_t last = n % 10;
    int64_t lastTwo = n % 100;
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14)) {
        return localized("байта");
    }
    return localized("байт");
}

} // namespace

std::optional<WidgetFamily> widgetFamily(const std::string& word) {
    // Unknown words give nullopt; the words matched are exactly those widgetFamilyName returns.
    for (WidgetFamily f : {WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large}) {
        if (word == widgetFamilyName(f)) {
            return f;
        }
    }
    return std::nullopt;
}

std::string widgetFamilyName(WidgetFamily family) {
    switch (family) {
    case WidgetFamily::small:
        return "small";
    case WidgetFamily::medium:
        return "medium";
    case WidgetFamily::large:
        return "large";
    }
    // Out-of-range values fall back to small here and in the size and disk-limit helpers.
    return "small";
}

WidgetSize widgetSize(WidgetFamily family) {
    switch (family) {
    case WidgetFamily::small:
        return {170, 170};
    case WidgetFamily::medium:
        return {364, 170};
    case WidgetFamily::large:
        return {364, 382};
    }
    return {170, 170};
}

Tint widgetHealthTint(int64_t score) {
    // Scores of 80 and up are green, 50 to 79 orange and lower red; the small size's tint uses
    // only green and orange.
    if (score >= 80) {
        return Tint::green;
    }
    return score >= 50 ? Tint::orange : Tint::red;
}

Tint widgetSmallScoreTint(int64_t score) {
    return score >= 80 ? Tint::green : Tint::orange;
}

Tint widgetBarTint(double fraction) {
    // Above 0.85 a bar turns orange; 0.85 itself stays accent.
    return fraction > 0.85 ? Tint::orange : Tint::accent;
}

size_t widgetDiskLimit(WidgetFamily family) {
    switch (family) {
    case WidgetFamily::small:
        return 1;
    case WidgetFamily::medium:
        return 2;
    case WidgetFamily::large:
        return 3;
    }
    return 1;
}

std::string widgetLinkSpeedText(double bitsPerSec) {
    // 1.2e9 gives 1.2 gigabits with one decimal; 940e6 gives 940 megabits, truncated.
    if (bitsPerSec >= 1e9) {
        return decimalText(bitsPerSec / 1e9, 1) + localized(" Гбит/с");
    }
    return integerText(bitsPerSec / 1e6, ToInteger::truncated) + localized(" Мбит/с");
}

std::string widgetRatesText(double inBytesPerSec, double outBytesPerSec) {
    return "↓" + decimalText(inBytesPerSec / kMiB, 1) + " ↑" + decimalText(outBytesPerSec / kMiB, 1) + " " +
           localized("МБ/с");
}

std::string widgetConnectionSymbol(NetworkConnection::Kind kind) {
    switch (kind) {
    case NetworkConnection::Kind::wifi:
        return "wifi";
    case NetworkConnection::Kind::vpn:
        return "lock.shield";
    default:
        return "cable.connector";
    }
}

std::string byteCountText(double bytes, ByteCountStyle style) {
    // Infinite and NaN sizes give kNoNumber.
    if (!std::isfinite(bytes)) {
        return kNoNumber;
    }
    const double base = style == ByteCountStyle::memory ? 1024 : 1000;
    const char* units[] = {"КБ", "МБ", "ГБ", "ТБ", "ПБ", "ЭБ"};
    std::string sign = bytes < 0 ? "-" : "";
    double size = std::fabs(bytes);
    // Zero reads as zero in the kilobyte unit, not in bytes.
    if (size == 0) {
        return "0 " + localized("КБ");
    }
    // Below the base the size is a whole count of bytes with the agreeing word, the fraction cut
    // off.
    if (size < base) {
        return sign + formatInteger(int64_t(size)) + " " + bytesWord(int64_t(size));
    }
    size_t unit = 0;
    size /= base;
    while (size >= base && unit + 1 < std::size(units)) {
        size /= base;
        ++unit;
    }
    // Kilobytes show no decimals, megabytes one and larger units two; the loop stops at the last
    // unit, so huge sizes stay in exabytes.
    int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    // 1023.97 KB would read "1024 KB": such a size is already the next unit.
    if (roundHalfAwayFromZero(size, decimals) >= base && unit + 1 < std::size(units)) {
        // Memory style, 1,048,545 bytes: one division gives 1023.97 KB, which rounds to 1024, so
        // the size becomes 0.99997 MB at one decimal, rounds to 1.0 and is trimmed to 1 МБ.
        size /= base;
        ++unit;
        decimals = unit == 1 ? 1 : 2;
    }
    return sign + trimmed(decimalText(roundHalfAwayFromZero(size, decimals), decimals)) + " " +
           localized(units[unit]);
}

std::string widgetTimeText(Date date) {
    std::time_t t = Clock::to_time_t(date);
    std::tm local{};
    ::localtime_r(&t, &local);
    // The local time zone fills local, and hour and minute go in as two digits each: "HH:MM" plus
    // its end fits the 8 bytes.
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour % 100, local.tm_min % 100);
    return text;
}

LoadWidgetModel loadWidget(const std::optional<WidgetSnapshot>& snapshot, WidgetFamily family) {
    LoadWidgetModel m;
    m.family = family;
    // Without a snapshot only the placeholder fields are set; all the others keep their defaults.
    if (!snapshot) {
        m.placeholder = true;
        m.placeholderSymbol = "gauge.with.dots.needle.33percent";
        m.placeholderText = localized("Откройте Tovik Welmo");
        return m;
    }
    const WidgetSnapshot& s = *snapshot;
    m.placeholder = false;

    m.header.levelTint = levelTint(s.level);
    m.header.title = title(s.level);
    // The small size gets no header score; it shows its own smallScore instead.
    if (s.health && family != WidgetFamily::small) {
        m.header.score = formatInteger(*s.health);
        m.header.scoreTint = widgetHealthTint(*s.health);
    }

    // cpu is a fraction: 0.347 gives 35.
    std::string percent = integerText(s.cpu * 100, ToInteger::rounded);
    WidgetBar processor = bar(localized("Процессор"), percent + "%", s.cpu);
    double used = double(s.memoryUsed);
    // A zero total divides by one, so any used memory gives a full, orange bar.
    WidgetBar memory = bar(localized("Память"), memoryText(s.memoryUsed, s.memoryTotal),
                           used / (s.memoryTotal == 0 ? 1.0 : double(s.memoryTotal)));

    if (family == WidgetFamily::small) {
        m.cpuPercent = percent;
        if (s.health) {
            m.smallScore = formatInteger(*s.health);
            m.smallScoreTint = widgetSmallScoreTint(*s.health);
        }
        // The small size drops the processor bar, since its CPU shows as cpuPercent.
        m.bars = {memory};
    } else {
        m.bars = {processor, memory};
        if (s.cpuCelsius) {
            // 70 °C gives 0.5, and 100 °C gives 0.875, which is above 0.85 and turns the bar
            // orange; below 30 °C the bar is empty.
            double t = *s.cpuCelsius;
            // Empty at 30 °C, full at 110 °C.
            m.bars.push_back(bar(localized("Температура"),
                                 integerText(t, ToInteger::rounded) + localized(" °C"), (t - 30) / 80));
        }
        m.time = widgetTimeText(s.date);
    }

    for (size_t i = 0; i < std::min(widgetDiskLimit(family), s.disks.size()); ++i) {
        const auto& d = s.disks[i];
        // A zero total counts as one byte so the division stays defined; the bar shows used space,
        // one minus free over total.
        double total = std::max(double(d.totalBytes), 1.0);
        m.disks.push_back({d.external ? "externaldrive" : "internaldrive", d.name,
                           limited(1 - double(d.freeBytes) / total),
                           // The small size has no room for the total beside the free space.
                           family == WidgetFamily::small ? localized("свободно ") + sizeText(d.freeBytes)
                                                         : freeSpaceText(d.freeBytes, d.totalBytes)});
    }

    if (family == WidgetFamily::large) {
        m.jobs = localized("AI может параллельно: тяжёлых задач — ") + formatInteger(s.jobs);
        if (s.network) {
            const auto& n = *s.network;
            WidgetNetwork row{widgetConnectionSymbol(n.kind), n.name, std::nullopt,
                              widgetRatesText(n.inBytesPerSec, n.outBytesPerSec)};
            if (n.linkBitsPerSec) {
                row.speed = widgetLinkSpeedText(*n.linkBitsPerSec);
            }
            m.network = row;
        }
        m.appsHeading = localized("Тяжёлые программы");
        // At most kWidgetApps programs are shown, in the snapshot's order.
        for (size_t i = 0; i < std::min(kWidgetApps, s.apps.size()); ++i) {
            // CPU percent is truncated, and memory uses 1024-based units.
            const auto& a = s.apps[i];
            m.apps.push_back({a.name, a.ai,
                              integerText(a.cpuPercent, ToInteger::truncated) + "%  " +
                                  byteCountText(double(a.memoryBytes), ByteCountStyle::memory)});
        }
    }
    return m;
}

} // namespace welmo
