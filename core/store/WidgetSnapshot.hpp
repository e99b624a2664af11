#pragma once
// The widget's small view of one sample, "widget.json" in the folder the application shares with
// its widget. The application writes it after every sample; the widget only reads it.

#include "core/common/Date.hpp"
#include "core/common/Record.hpp"
#include "core/monitor/LoadLevel.hpp"
#include "core/monitor/NetworkConnection.hpp"
#include "core/monitor/WelmoSnapshot.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

struct WidgetSnapshot {
    struct Disk {
        std::string name;
        int64_t freeBytes = 0;
        int64_t totalBytes = 0;
        bool external = false; // false only for the startup volume
        bool operator==(const Disk&) const = default;
    };
    struct App {
        std::string name;
        std::string bundlePath;
        double cpuPercent = 0;
        uint64_t memoryBytes = 0;
        bool ai = false; // an AI agent itself, not its tasks or infrastructure
        bool operator==(const App&) const = default;
    };

    // The identifier of the container shared with the widget.
    static constexpr const char* appGroup = "K7W2ZQ4N8T.com.ravek.TovikWelmo";
    static constexpr size_t kMaxApps = 4;

    welmo::Date date;
    LoadLevel level = LoadLevel::ok;
    std::optional<int64_t> health;
    double cpu = 0;
    uint64_t memoryUsed = 0;
    uint64_t memoryTotal = 0;
    std::string pressure;
    uint64_t swapBytes = 0;
    std::optional<double> cpuCelsius;
    int64_t jobs = 0;
    std::vector<Disk> disks; // the startup volume first, the others in the sample's order
    std::vector<App> apps;   // the sample's first four
    std::optional<NetworkConnection> network;

    bool operator==(const WidgetSnapshot&) const = default;

    static WidgetSnapshot make(const WelmoSnapshot& snapshot);

    // The shared container: "TovikWelmo-widget" in the user's data folder; nothing when the data
    // folder is unknown.
    static std::optional<std::string> container();
    // "widget.json" in the container.
    static std::optional<std::string> fileURL();
    // Whole and atomic; any failure leaves the previous file and is not reported.
    void write() const;
    // Nothing when the file is missing, unreadable or does not decode.
    static std::optional<WidgetSnapshot> read();
};

WELMO_RECORD(WidgetSnapshot::Disk);
WELMO_RECORD(WidgetSnapshot::App);
WELMO_RECORD(WidgetSnapshot);

} // namespace welmo
