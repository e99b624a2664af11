#include "core/compact/CompactSensors.hpp"

namespace welmo::Compact {

namespace {

Value battery(const SensorReport::Battery& b) {
    Value m = Value::object();
    m["percent"] = b.percent;
    m["charging"] = b.charging;
    m["on_ac"] = b.onAC;
    if (b.healthPercent) {
        m["health_percent"] = *b.healthPercent;
    }
    if (b.cycleCount) {
        m["cycles"] = *b.cycleCount;
    }
    if (b.minutesLeft) {
        m["minutes_left"] = *b.minutesLeft;
    }
    return m;
}

} // namespace

Value sensors(const SensorReport& r) {
    Value m = Value::object();
    m["model"] = r.model;
    m["uptime_hours"] = oneDecimal(r.uptimeSeconds / 3600.0);
    m["net_in_mb_s"] = mb(r.networkInBytesPerSec);
    m["net_out_mb_s"] = mb(r.networkOutBytesPerSec);
    m["disk_read_mb_s"] = mb(r.diskReadBytesPerSec);
    m["disk_write_mb_s"] = mb(r.diskWriteBytesPerSec);
    if (r.cpuCelsius) {
        m["cpu_c"] = oneDecimal(*r.cpuCelsius);
    }
    if (r.cpuMaxCelsius) {
        m["cpu_max_c"] = oneDecimal(*r.cpuMaxCelsius);
    }
    if (r.gpuCelsius) {
        m["gpu_c"] = oneDecimal(*r.gpuCelsius);
    }
    if (r.systemWatts) {
        m["system_watts"] = oneDecimal(*r.systemWatts);
    }
    if (r.gpuPercent) {
        m["gpu_percent"] = *r.gpuPercent;
    }
    if (r.hasFans) {
        Value fans = Value::array();
        for (const auto& f : r.fans) {
            fans.push_back(fan(f));
        }
        m["fans"] = std::move(fans);
    } else {
        m["fans"] = "none (passive cooling)";
    }
    if (r.battery) {
        m["battery"] = battery(*r.battery);
    }
    if (r.connections) {
        Value list = Value::array();
        for (const auto& c : *r.connections) {
            list.push_back(connection(c));
        }
        m["network_connections"] = std::move(list);
    }
    return m;
}

Value fan(const FanInfo& f) {
    Value m = Value::object();
    m["rpm"] = truncated(f.rpm);
    m["min"] = truncated(f.minRPM);
    m["max"] = truncated(f.maxRPM);
    m["manual"] = f.manual;
    return m;
}

Value connection(const NetworkConnection& n) {
    Value m = Value::object();
    m["interface"] = n.bsdName;
    m["name"] = n.name;
    m["kind"] = std::string(kindText(n.kind));
    m["primary"] = n.primary;
    m["in_mb_s"] = mb(n.inBytesPerSec);
    m["out_mb_s"] = mb(n.outBytesPerSec);
    if (n.linkBitsPerSec) {
        m["link_mbit_s"] = rounded(*n.linkBitsPerSec / 1000000.0);
    }
    if (n.wifi) {
        const auto& w = *n.wifi;
        if (w.standard) {
            m["standard"] = *w.standard;
        }
        if (w.bandGHz) {
            m["band_ghz"] = *w.bandGHz;
        }
        if (w.channel) {
            m["channel"] = *w.channel;
        }
        if (w.widthMHz) {
            m["width_mhz"] = *w.widthMHz;
        }
        if (w.rssi) {
            m["rssi_dbm"] = *w.rssi;
        }
        if (w.noise) {
            m["noise_dbm"] = *w.noise;
        }
    }
    return m;
}

} // namespace welmo::Compact
