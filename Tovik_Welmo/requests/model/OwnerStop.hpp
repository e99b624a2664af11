#pragma once
// The owner's stop of an AI-started process from the menu panel: the process control with the
// owner's reason, no caller's agent (so the owner may stop the task of any session), a polite
// signal, and the process's own descendants with it.

#include "Tovik_Welmo/panel/model/AppsPageTexts.hpp"
#include "core/ai/AIProcessControl.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace welmo {

struct OwnerStopServices {
    std::function<WelmoConfig()> loadConfig;
    std::function<StopResult(int32_t pid, bool force, bool withDescendants, const std::string& reason,
                             std::optional<int32_t> callerAgentPid, const WelmoConfig& config)>
        stop;
    // The store's configuration and the real process control.
    static OwnerStopServices application();
};

// Blocks for the process control's table read and its wait of up to 3 s: not for the main thread.
StopResult stopForOwner(int32_t pid, const OwnerStopServices& services);

} // namespace welmo
