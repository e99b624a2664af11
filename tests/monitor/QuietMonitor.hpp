#pragma once
// The monitor of a quiet machine that never changes, for views that only need some figures to show.

#include "Tovik_Welmo/shell/model/MonitorCore.hpp"
#include "tests/monitor/Snapshots.hpp"

#include <memory>

namespace welmo::test_snapshots {

inline std::unique_ptr<MonitorCore> quietMonitor() {
    auto services = MonitorServices::inert();
    services.sample = [] {
        WelmoSnapshot s;
        s.metrics = quietMachine();
        return s;
    };
    services.sleep = [](double) {};
    return MonitorCore::preview(std::move(services));
}

} // namespace welmo::test_snapshots
