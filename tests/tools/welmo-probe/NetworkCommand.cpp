// welmo-probe network: the live connections and total rates from two readings about a second apart.

#include "Commands.hpp"
#include "core/common/Json.hpp"
#include "core/monitor/Network.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

namespace welmo::probe {

namespace {

// Seconds on the steady clock. Only the difference between two readings is used, so its epoch does
// not matter.
double uptimeNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int network(const Args& args, const Streams& io) {
    cli::noArguments(args);
    double t0 = uptimeNow();
    auto first = Network::counters();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double t1 = uptimeNow();
    auto second = Network::counters();
    // Flooring the interval at 1 ms keeps the rates from dividing by zero or by a negative span.
    double interval = std::max(t1 - t0, 0.001);

    // The first reading is passed by address as the baseline, and the second, taken one interval
    // later, is compared with it.
    auto [in, out] = Network::totalRates(&first, second, interval);
    welmo::json::Value doc = welmo::json::Value::object();
    welmo::json::put(doc, "connections", Network::connections(&first, second, interval));
    welmo::json::put(doc, "networkInBytesPerSec", in);
    welmo::json::put(doc, "networkOutBytesPerSec", out);
    welmo::json::put(doc, "primaryInterface", Network::primaryInterface());
    std::fprintf(io.out, "%s\n", welmo::json::write(doc).c_str());
    return 0;
}

} // namespace welmo::probe
