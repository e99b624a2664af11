/*
 * Picks how a program is quit from its bundle path and watches a process leave; only the exact
 * Simulator app path takes the simulator shutdown, and a pid below 1 always counts as gone.
 */
#include "core/ai/QuitPlan.hpp"

#include "core/ai/Simulators.hpp"
#include "platform/Signals.hpp"

#include <chrono>
#include <thread>

namespace welmo {

QuitPlan QuitPlans::forBundle(const std::string& bundlePath) {
    return Simulators::isSimulatorApp(bundlePath) ? QuitPlan::shutDownSimulators : QuitPlan::terminateApp;
}

namespace QuitWatch {

bool isAlive(int32_t pid) {
    return pid >= 1 && platform::signals()->exists(pid);
}

// A negative limit clamps to zero: the process is checked once and, if still there, false returns
// without any sleep.
bool waitForExit(int32_t pid, double seconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::max(seconds, 0.0)));
    if (pid < 1) {
        return true;
    }
    auto signals = platform::signals();
    for (;;) {
        if (!signals->exists(pid)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

} // namespace QuitWatch

} // namespace welmo
