// welmo-probe table: every process reading of one read (deadline 2.0 s), as store JSON.
// Readings have no JSON form in the product; this one names the fields.
#include "Commands.hpp"
#include "core/common/Json.hpp"
#include "core/monitor/ProcessTable.hpp"

#include <cstdio>

namespace welmo::probe {

namespace {

welmo::json::Value readingJSON(const ProcessReading& r) {
    using welmo::json::put;
    auto j = welmo::json::Value::object();
    put(j, "pid", r.pid);
    put(j, "ppid", r.ppid);
    put(j, "uid", r.uid);
    put(j, "name", r.name);
    put(j, "path", r.path);
    put(j, "arguments", r.arguments);
    put(j, "startTime", r.startTime);
    put(j, "cpuNanos", r.cpuNanos);
    put(j, "footprintBytes", r.footprintBytes);
    put(j, "responsiblePid", r.responsiblePid);
    return j;
}

} // namespace

int table(const Args& args, const Streams& io) {
    cli::noArguments(args);
    auto table = ProcessTable::read(2.0);
    auto all = welmo::json::Value::array();
    for (const auto& [pid, r] : table) {
        all.push_back(readingJSON(r));
    }
    std::fprintf(io.out, "%s\n", welmo::json::write(all).c_str());
    return 0;
}

} // namespace welmo::probe
