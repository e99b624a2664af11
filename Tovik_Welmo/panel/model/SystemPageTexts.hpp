#pragma once
// The system page's rows, computed without a view from one sensor report and one zombie report:
// temperatures, power, battery, network connections, disk throughput, zombie processes and uptime,
// each a symbol and a line of text. The fan block that closes the page is in FanRowsTexts.

#include "core/monitor/SensorReport.hpp"
#include "core/monitor/ZombieReport.hpp"

#include <optional>
#include <string>
#include <vector>

namespace welmo {

struct IconRow {
    std::string symbol;
    std::string text;
    std::string tooltip; // empty: none
    std::string id;      // the row's identity among its siblings ("temperature", a connection's bsdName…)
    bool operator==(const IconRow&) const = default;
};

// Every row above the fan block, in the page's order; a row whose source is absent is left out.
std::vector<IconRow> systemDetailRows(const SensorReport& sensors,
                                      const std::optional<ZombieReport>& zombies);

// Every row of the page, the fan block's too, in the page's order; none without a sensor report.
std::vector<IconRow> systemPageRows(const std::optional<SensorReport>& sensors,
                                    const std::optional<ZombieReport>& zombies);

// The pieces, public for their tests.
std::string temperatureText(const SensorReport& sensors); // needs cpuCelsius
std::string powerSourceText(const SensorReport& sensors);
std::string batteryText(const SensorReport::Battery& battery);
std::vector<IconRow> networkRows(const SensorReport& sensors);
IconRow connectionRow(const NetworkConnection& connection, bool several);
std::string connectionSymbol(NetworkConnection::Kind kind);
std::string rateText(double bytesPerSec);
std::string zombieParentText(const ZombieReport& zombies);
std::string uptimeText(const SensorReport& sensors);

std::string systemTitle(); // "Система", for the titled form

} // namespace welmo
