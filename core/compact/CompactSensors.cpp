/*
 * Builds the "sensors" map of the status summary, with nested maps for the battery, each fan and
 * each network connection. Every builder is a template over TreeForm or TextForm, so the tree and
 * the directly written text carry identical content. Byte rates go through mb (one-digit megabytes
 * per second), while temperatures and watts go through oneDecimal. Readings the report lacks are
 * left out rather than written as null.
 */
#include "core/compact/CompactSensors.hpp"

namespace welmo::Compact {

namespace {

// The battery map is only built inside sensorsIn and has no public tree function of its own.
template <class Form> typename Form::Object battery(const SensorReport::Battery& b) {
    auto m = Form::object();
    m["percent"] = b.percent;
    m["charging"] = b.charging;
    m["on_ac"] = b.onAC;
    // Health, cycle count and minutes left are each optional and written only when known.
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
    return sensorsIn<TreeForm>(r);
}

template <class Form> typename Form::Object sensorsIn(const SensorReport& r) {
    auto m = Form::object();
    m["model"] = r.model;
    // Seconds become hours with one decimal, so 5400 s gives 1.5.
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
    // Without fans the value is a string, not a list, so a reader of "fans" must accept both
    // types. A machine with fans but an empty list still gets an empty list.
    if (r.hasFans) {
        auto fans = Form::array();
        for (const auto& f : r.fans) {
            fans.push_back(fanIn<Form>(f));
        }
        // The built array is moved in, which suits the text form because its list holds already
        // written text.
        m["fans"] = std::move(fans);
    } else {
        m["fans"] = "none (passive cooling)";
    }
    if (r.battery) {
        m["battery"] = battery<Form>(*r.battery);
    }
    if (r.connections) {
        auto list = Form::array();
        for (const auto& c : *r.connections) {
            list.push_back(connectionIn<Form>(c));
        }
        m["network_connections"] = std::move(list);
    }
    return m;
}

Value fan(const FanInfo& f) {
    return fanIn<TreeForm>(f);
}

template <class Form> typename Form::Object fanIn(const FanInfo& f) {
    auto m = Form::object();
    // RPM figures are cut toward zero through truncated, which gives 0 for NaN instead of failing.
    // For example, 1799.6 becomes 1799.
    m["rpm"] = truncated(f.rpm);
    m["min"] = truncated(f.minRPM);
    m["max"] = truncated(f.maxRPM);
    m["manual"] = f.manual;
    return m;
}

Value connection(const NetworkConnection& n) {
    return connectionIn<TreeForm>(n);
}

template <class Form> typename Form::Object connectionIn(const NetworkConnection& n) {
    auto m = Form::object();
    m["interface"] = n.bsdName;
    m["name"] = n.name;
    m["kind"] = std::string(kindText(n.kind));
    m["primary"] = n.primary;
    m["in_mb_s"] = mb(n.inBytesPerSec);
    m["out_mb_s"] = mb(n.outBytesPerSec);
    if (n.linkBitsPerSec) {
        // Bits per second become whole megabits, rounded halves away from zero: 866,700,000 gives
        // 867.
        m["link_mbit_s"] = rounded(*n.linkBitsPerSec / 1000000.0);
    }
    // The Wi-Fi fields are only written for a connection that has Wi-Fi details, each only when
    // its own reading exists.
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

// Both forms of every builder are instantiated so the status summary can build either one.
template Value sensorsIn<TreeForm>(const SensorReport&);
template TextObject sensorsIn<TextForm>(const SensorReport&);
template Value fanIn<TreeForm>(const FanInfo&);
template TextObject fanIn<TextForm>(const FanInfo&);
template Value connectionIn<TreeForm>(const NetworkConnection&);
template TextObject connectionIn<TextForm>(const NetworkConnection&);

} // namespace welmo::Compact
