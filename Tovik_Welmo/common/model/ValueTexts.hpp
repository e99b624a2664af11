#pragma once
// The short words and one-line summaries the menu panel and its meters show for raw values of a
// sample: memory pressure, thermal state, link speed, Wi-Fi signal and network rates.

#include "core/monitor/NetworkConnection.hpp"
#include "core/monitor/SensorReport.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace welmo {

// "normal", "warning", "critical" as words; any other level is returned as it is.
std::string pressureText(const std::string& level);
// "nominal", "fair", "serious", "critical" as words; any other state is returned as it is.
std::string thermalText(const std::string& state);
// Bits per second: "1.2 Гбит/с" from 10^9 up, else whole "Мбит/с" (halves away from zero). A rate
// that is not finite reads as the dash numbers use.
std::string linkSpeedText(double bitsPerSec);
// The quality of a Wi-Fi signal in dBm.
std::string signalText(int64_t rssi);
// "↓ 2.4 ↑ 0.3 МБ/с", then " · " and the main connection with its link speed when known; empty
// without a report.
std::string networkText(const std::optional<SensorReport>& report);
// One connection's line; `mainFlag` names the primary connection "основное".
std::string connectionText(const NetworkConnection& connection, bool mainFlag);

// "свободно 3.5 из 8 ядер": the free cores of the processor meters, the count's noun agreeing
// with it ("из 1 ядра", "из 21 ядра").
std::string freeCoresText(double freeCores, int64_t logicalCores);

// The rates part shared by both lines: incoming first, in MiB/s with one decimal.
std::string ratesText(double inBytesPerSec, double outBytesPerSec);

} // namespace welmo
