// welmo-probe sensors: one sensor report from two counter readings about a second apart.

#include "Commands.hpp"
#include "core/common/Json.hpp"
#include "core/monitor/Sensors.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

namespace welmo::probe {

int sensors(const Args& args, const Streams& io) {
    cli::noArguments(args);
    auto first = Sensors::counters();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto report = Sensors::read(first, Sensors::counters());
    auto text = welmo::json::encode(report);
    if (!text) {
        std::fprintf(io.err, "welmo-probe: the report has a number JSON cannot hold\n");
        return 1;
    }
    std::fprintf(io.out, "%s\n", text->c_str());
    return 0;
}

} // namespace welmo::probe
