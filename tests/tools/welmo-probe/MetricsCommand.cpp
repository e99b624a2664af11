// welmo-probe metrics: the system metrics of two readings one second apart, as store JSON.
#include "Commands.hpp"
#include "core/common/Json.hpp"
#include "core/monitor/SystemMetrics.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

namespace welmo::probe {

int metrics(const Args& args, const Streams& io) {
    cli::noArguments(args);
    auto previous = SystemReading::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto current = SystemReading::now();
    auto text = welmo::json::encode(SystemMetrics::make(previous, current));
    if (!text) {
        std::fprintf(io.err, "welmo-probe: the metrics could not be encoded\n");
        return 1;
    }
    std::fprintf(io.out, "%s\n", text->c_str());
    return 0;
}

} // namespace welmo::probe
