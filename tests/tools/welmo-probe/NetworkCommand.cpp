// welmo-probe network: the live connections and total rates from two readings about a second apart.

#include "Probe.hpp"
#include "core/common/Json.hpp"
#include "core/monitor/Network.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

using namespace welmo;

namespace {

double uptimeNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int run(const std::vector<std::string>&) {
    double t0 = uptimeNow();
    auto first = Network::counters();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double t1 = uptimeNow();
    auto second = Network::counters();
    double interval = std::max(t1 - t0, 0.001);

    auto [in, out] = Network::totalRates(&first, second, interval);
    welmo::json::Value doc = welmo::json::Value::object();
    welmo::json::put(doc, "connections", Network::connections(&first, second, interval));
    welmo::json::put(doc, "networkInBytesPerSec", in);
    welmo::json::put(doc, "networkOutBytesPerSec", out);
    welmo::json::put(doc, "primaryInterface", Network::primaryInterface());
    std::printf("%s\n", welmo::json::write(doc).c_str());
    return 0;
}

ProbeCommand command{"network", "  (prints the connections and total rates as store JSON)", run};

} // namespace
