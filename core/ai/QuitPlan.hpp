#pragma once
// How the application quits a program the owner agreed to quit, and how it watches the program go.

#include <cstdint>
#include <string>

namespace welmo {

enum class QuitPlan {
    terminateApp,       // ask the program to terminate, then watch its exit
    shutDownSimulators, // the Simulator app: shut the simulators down instead
};

namespace QuitPlans {
QuitPlan forBundle(const std::string& bundlePath);
} // namespace QuitPlans

namespace QuitWatch {

// Signal 0 answers; a process of another user counts as alive. A pid below 1 is not alive.
bool isAlive(int32_t pid);
// Polls every 0.2 s from the start; true as soon as the process is gone, false at the deadline.
// A pid below 1 counts as gone at once.
bool waitForExit(int32_t pid, double seconds = 6.0);

} // namespace QuitWatch

} // namespace welmo
