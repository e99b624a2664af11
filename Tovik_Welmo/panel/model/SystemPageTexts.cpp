/*
 * Turns one sensor report and an optional zombie report into the system page's icon rows. Small
 * builders each format one line with localized units and pieces separated by " · ".
 * systemDetailRows calls them in the page's order and leaves out the rows whose sources are
 * absent; the disk and uptime rows always appear. systemPageRows appends the fan block's rows and
 * returns nothing without a report. Each row carries an id that stays the same from one sample to
 * the next.
 */
#include "Tovik_Welmo/panel/model/SystemPageTexts.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/NumberTexts.hpp"
#include "Tovik_Welmo/common/model/ShownName.hpp"
#include "Tovik_Welmo/common/model/ValueTexts.hpp"
#include "Tovik_Welmo/fan/model/FanRowsTexts.hpp"
#include "core/common/Numbers.hpp"

#include <cmath>

namespace welmo {

namespace {

constexpr const char* kDot = " · ";

std::string whole(double value) {
    return integerText(value, ToInteger::truncated);
}

// The separator goes only between parts: ["a", "b"] gives "a · b", one part stands alone, and no
// parts give "".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        out += (out.empty() ? "" : kDot) + part;
    }
    return out;
}

} // namespace

std::string temperatureText(const SensorReport& s) {
    std::string out = localized("Процессор ") + whole(s.cpuCelsius.value_or(NAN)) + localized(" °C");
    // Example: 71 and a maximum of 90 give "Процессор 71 °C (макс. 90 °C)".
    if (s.cpuMaxCelsius) {
        out += " " + localized("(макс. ") + whole(*s.cpuMaxCelsius) + localized(" °C)");
    }
    if (s.gpuCelsius) {
        out += kDot + localized("GPU ") + whole(*s.gpuCelsius) + localized(" °C");
    }
    if (s.gpuPercent) {
        // The load stands on its own: without a GPU temperature the text ends ", 12%".
        out += ", " + formatInteger(*s.gpuPercent) + "%";
    }
    return out;
}

// The result starts with its own separator, so the caller appends it straight to the consumption
// line; without battery data there is no power source and no suffix.
std::string powerSourceText(const SensorReport& s) {
    if (!s.battery) {
        return {};
    }
    if (s.battery->onAC) {
        // Example on an adapter that reports 96 W: " · от сети 96 Вт".
        std::string out = kDot + localized("от сети");
        if (s.battery->adapterWatts) {
            out += " " + formatInteger(*s.battery->adapterWatts) + localized(" Вт");
        }
        return out;
    }
    return kDot + localized("от батареи");
}

std::string batteryText(const SensorReport::Battery& b) {
    std::vector<std::string> parts{localized("Батарея ") + formatInteger(b.percent) + "%"};
    if (b.charging) {
        parts.push_back(localized("заряжается"));
    }
    // The remaining time is shown only on battery; minutes are split with integer division, so 135
    // gives "2 ч 15 мин".
    if (b.minutesLeft && !b.onAC) {
        parts.push_back(localized("осталось ") + formatInteger(*b.minutesLeft / 60) + localized(" ч ") +
                        formatInteger(*b.minutesLeft % 60) + localized(" мин"));
    }
    if (b.healthPercent) {
        parts.push_back(localized("состояние ") + formatInteger(*b.healthPercent) + "%");
    }
    if (b.cycleCount) {
        parts.push_back(localized("циклов: ") + formatInteger(*b.cycleCount));
    }
    return joined(parts);
}

std::string rateText(double bytesPerSec) {
    // Divides by 2^20: 3 145 728 bytes per second reads as 3 with one decimal.
    return decimalText(bytesPerSec / 1048576.0, 1) + " " + localized("МБ/с");
}

std::string connectionSymbol(NetworkConnection::Kind kind) {
    switch (kind) {
    case NetworkConnection::Kind::wifi:
        return "wifi";
    case NetworkConnection::Kind::ethernet:
        return "cable.connector";
    case NetworkConnection::Kind::iphone:
        return "iphone";
    case NetworkConnection::Kind::thunderbolt:
        return "bolt.horizontal";
    case NetworkConnection::Kind::vpn:
        return "lock.shield";
    case NetworkConnection::Kind::other:
        return "network";
    }
    // Reached only by a value outside the listed kinds, since every kind returns inside the
    // switch.
    return "network";
}

IconRow connectionRow(const NetworkConnection& c, bool several) {
    // The tooltip starts with the interface name and adds RSSI and noise only when the Wi-Fi data
    // reports them.
    std::string tooltip = c.bsdName;
    if (c.wifi && c.wifi->rssi) {
        tooltip += " · RSSI " + formatInteger(*c.wifi->rssi) + " dBm";
    }
    if (c.wifi && c.wifi->noise) {
        tooltip += ", noise " + formatInteger(*c.wifi->noise) + " dBm";
    }
    // The bsdName becomes the id, so two connections of the same kind stay apart.
    return {connectionSymbol(c.kind), connectionText(c, several), tooltip, c.bsdName};
}

std::vector<IconRow> networkRows(const SensorReport& s) {
    // Without a connection list, a single row shows the combined throughput in and out.
    if (!s.connections) {
        return {{"arrow.up.arrow.down",
                 localized("Сеть ↓ ") + rateText(s.networkInBytesPerSec) + localized(" ↑ ") +
                     rateText(s.networkOutBytesPerSec),
                 {},
                 "network"}};
    }
    std::vector<IconRow> rows;
    // An empty list gives only this row, because the loop below then adds nothing.
    if (s.connections->empty()) {
        rows.push_back({"network.slash", localized("Нет сетевого подключения"), {}, "network"});
    }
    for (const auto& c : *s.connections) {
        // `several` is true from two connections up and is passed on to connectionText.
        rows.push_back(connectionRow(c, s.connections->size() >= 2));
    }
    return rows;
}

std::string zombieParentText(const ZombieReport& z) {
    // Without parents the zombie line gets no suffix; otherwise only the first parent in the
    // report's list is named, with its count.
    if (z.parents.empty()) {
        return {};
    }
    const auto& first = z.parents.front();
    return kDot + localized("больше всего у ") + shownName(first.name) + " (" + formatInteger(first.count) +
           ")";
}

std::string uptimeText(const SensorReport& s) {
    std::string hours = kNoNumber, minutes = kNoNumber;
    // The bound 9.2e18 lies below the int64 maximum of about 9.22e18, so the cast cannot overflow;
    // NaN, infinite and negative values keep the dash. Example: 93 784 s gives 26 h and 184 s,
    // which is 3 min.
    double seconds = std::trunc(s.uptimeSeconds);
    // A figure beyond any real uptime reads as the dash rather than as a wrapped number.
    if (std::isfinite(seconds) && seconds >= 0 && seconds < 9.2e18) {
        auto total = int64_t(seconds);
        hours = formatInteger(total / 3600);
        minutes = formatInteger(total % 3600 / 60);
    }
    // The report's stand-in for a model nobody named is no name to show.
    const std::string model =
        s.model.empty() || s.model == SensorReport().model ? localized("Компьютер") : s.model;
    return localized("Работает ") + hours + localized(" ч ") + minutes + localized(" мин") + kDot + model +
           kDot + s.chip;
}

// The order is temperature, power, battery, network, disk, zombies, uptime. The temperature row
// needs cpuCelsius, which is temperatureText's precondition.
std::vector<IconRow> systemDetailRows(const SensorReport& s, const std::optional<ZombieReport>& zombies) {
    std::vector<IconRow> rows;
    if (s.cpuCelsius) {
        rows.push_back({"thermometer.medium", temperatureText(s), {}, "temperature"});
    }
    if (s.systemWatts) {
        rows.push_back({"bolt",
                        localized("Потребление: ") + decimalText(*s.systemWatts, 1) + localized(" Вт") +
                            powerSourceText(s),
                        {},
                        "power"});
    }
    if (s.battery) {
        // The symbol changes only with charging; the fixed level does not follow the percentage.
        rows.push_back({s.battery->charging ? "battery.100.bolt" : "battery.75",
                        batteryText(*s.battery),
                        {},
                        "battery"});
    }
    for (auto& row : networkRows(s)) {
        rows.push_back(std::move(row));
    }
    // The disk row has no optional source and is always present.
    rows.push_back({"internaldrive",
                    localized("Диск: чтение ") + rateText(s.diskReadBytesPerSec) + localized(", запись ") +
                        rateText(s.diskWriteBytesPerSec),
                    {},
                    "disk"});
    // Zombies are shown only when the report exists and counts at least one.
    if (zombies && zombies->count >= 1) {
        rows.push_back(
            {"person.crop.circle.badge.xmark",
             localized("Процессов-зомби: ") + formatInteger(zombies->count) + zombieParentText(*zombies),
             {},
             "zombies"});
    }
    rows.push_back({"clock", uptimeText(s), {}, "uptime"});
    return rows;
}

std::vector<IconRow> systemPageRows(const std::optional<SensorReport>& sensors,
                                    const std::optional<ZombieReport>& zombies) {
    if (!sensors) {
        return {};
    }
    auto rows = systemDetailRows(*sensors, zombies);
    // The fan block is built from the same report with its other arguments empty, false or absent;
    // its rows follow the detail rows.
    for (auto& row : fanBlock(*sensors, {}, std::nullopt, false, std::nullopt).rows) {
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string systemTitle() {
    return localized("Система");
}

} // namespace welmo
