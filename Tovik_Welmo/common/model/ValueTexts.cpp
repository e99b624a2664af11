/*
 * Turns the raw values of a sensor sample into panel words. State names map to localized words,
 * and unknown names pass through. Rates go through decimalText and integerText. Both network lines
 * take their rates from ratesText, and connectionText gathers its pieces into a list that joined
 * puts together.
 */
#include "Tovik_Welmo/common/model/ValueTexts.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/NumberTexts.hpp"
#include "core/common/Numbers.hpp"

#include <cmath>
#include <vector>

namespace welmo {

namespace {

constexpr double kMiB = 1048576.0;
constexpr const char* kDot = " · ";

// A separator is written only after text already in the output, so an empty first part adds no
// separator before the second.
std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) {
            out += separator;
        }
        out += part;
    }
    return out;
}

} // namespace

std::string pressureText(const std::string& level) {
    if (level == "normal") {
        return localized("норма");
    }
    if (level == "warning") {
        return localized("нехватка");
    }
    if (level == "critical") {
        return localized("критично");
    }
    return level;
}

std::string thermalText(const std::string& state) {
    if (state == "nominal") {
        return localized("норма");
    }
    if (state == "fair") {
        return localized("тёплый");
    }
    if (state == "serious") {
        return localized("горячий, частота снижена");
    }
    if (state == "critical") {
        return localized("перегрев, частота снижена");
    }
    return state;
}

std::string linkSpeedText(double bitsPerSec) {
    if (!std::isfinite(bitsPerSec)) {
        return kNoNumber;
    }
    // From exactly 10^9 the rate shows one decimal: 2.5e9 reads "2,5 Гбит/с". Below that it rounds
    // to whole megabits: 866.7e6 reads "867 Мбит/с".
    if (bitsPerSec >= 1e9) {
        return decimalText(bitsPerSec / 1e9, 1) + localized(" Гбит/с");
    }
    return integerText(bitsPerSec / 1e6, ToInteger::rounded) + localized(" Мбит/с");
}

std::string signalText(int64_t rssi) {
    // The tests run from the strongest signal down: -55 and above is excellent, -56 to -67 good,
    // -68 to -75 average, anything lower weak; -60 gives "хороший".
    if (rssi >= -55) {
        return localized("отличный");
    }
    if (rssi >= -67) {
        return localized("хороший");
    }
    if (rssi >= -75) {
        return localized("средний");
    }
    return localized("слабый");
}

std::string ratesText(double inBytesPerSec, double outBytesPerSec) {
    // Both rates are divided by 2^20, so 2516582 bytes per second reads "2,4".
    return "↓ " + decimalText(inBytesPerSec / kMiB, 1) + " ↑ " + decimalText(outBytesPerSec / kMiB, 1) + " " +
           localized("МБ/с");
}

std::string networkText(const std::optional<SensorReport>& report) {
    if (!report) {
        return {};
    }
    std::string out = ratesText(report->networkInBytesPerSec, report->networkOutBytesPerSec);
    // The name and link speed are added only when the report names a primary connection; without a
    // known speed the name ends the line.
    if (auto primary = report->primaryConnection()) {
        out += kDot + primary->name;
        if (primary->linkBitsPerSec) {
            out += " " + linkSpeedText(*primary->linkBitsPerSec);
        }
    }
    return out;
}

std::string connectionText(const NetworkConnection& connection, bool mainFlag) {
    std::vector<std::string> parts{connection.name};
    if (connection.linkBitsPerSec) {
        parts.push_back(linkSpeedText(*connection.linkBitsPerSec));
    }
    if (connection.wifi) {
        std::vector<std::string> wifi;
        if (connection.wifi->standard) {
            wifi.push_back(*connection.wifi->standard);
        }
        if (connection.wifi->bandGHz) {
            wifi.push_back(*connection.wifi->bandGHz + localized(" ГГц"));
        }
        if (connection.wifi->rssi) {
            wifi.push_back(localized("сигнал ") + signalText(*connection.wifi->rssi));
        }
        // The Wi-Fi details make up one comma-joined part, and a Wi-Fi entry with none of them
        // adds nothing.
        if (!wifi.empty()) {
            parts.push_back(joined(wifi, ", "));
        }
    }
    parts.push_back(ratesText(connection.inBytesPerSec, connection.outBytesPerSec));
    // The word is added only when both the flag and the connection's own primary mark are set.
    if (mainFlag && connection.primary) {
        parts.push_back(localized("основное"));
    }
    return joined(parts, kDot);
}

std::string freeCoresText(double freeCores, int64_t logicalCores) {
    // russianPlural picks the noun from the count, and the chosen noun is then localized; the free
    // count keeps one decimal.
    return localized("свободно ") + decimalText(freeCores, 1) + localized(" из ") +
           formatInteger(logicalCores) + " " + localized(russianPlural(logicalCores, "ядра", "ядер", "ядер"));
}

} // namespace welmo
