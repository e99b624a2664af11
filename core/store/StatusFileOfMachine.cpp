#include "core/monitor/ProcessTable.hpp"
#include "core/store/StatusFile.hpp"

#include <unistd.h>

namespace welmo::WelmoStore {

ProcessProbe ProcessProbe::machine() {
    return {[] { return ProcessTable::allPids(); }, [](int32_t pid) { return ProcessTable::bsdInfo(pid); },
            uint32_t(::getuid())};
}

bool isAppRunning() {
    return isAppRunning(ProcessProbe::machine(), welmo::Clock::now());
}

} // namespace welmo::WelmoStore
