// welmo-probe sensors: one sensor report from two counter readings about a second apart.

#include "Probe.hpp"
#include "core/common/Json.hpp"
#include "core/monitor/Sensors.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

using namespace welmo;

namespace {

int run(const std::vector<std::string>&) {
    auto first = Sensors::counters();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto report = Sensors::read(first, Sensors::counters());
    auto text = welmo::json::encode(report);
    if (!text) {
        std::fprintf(stderr, "welmo-probe: the report has a number JSON cannot hold\n");
        return 1;
    }
    std::printf("%s\n", text->c_str());
    return 0;
}

ProbeCommand command{"sensors", "  (prints the sensor report as store JSON)", run};

} // namespace
