// welmo-probe metrics: the system metrics of two readings one second apart, as store JSON.
#include "Probe.hpp"
#include "core/common/Json.hpp"
#include "core/monitor/SystemMetrics.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

using namespace welmo;

namespace {

int run(const std::vector<std::string>&) {
    auto previous = SystemReading::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto current = SystemReading::now();
    auto text = welmo::json::encode(SystemMetrics::make(previous, current));
    if (!text) {
        std::fprintf(stderr, "welmo-probe: the metrics could not be encoded\n");
        return 1;
    }
    std::printf("%s\n", text->c_str());
    return 0;
}

ProbeCommand command{"metrics", "", run};

} // namespace
