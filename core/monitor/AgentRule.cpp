#include "core/monitor/AgentRule.hpp"

#include <algorithm>

namespace welmo::AgentRule {

bool isInterpreter(const std::string& name) {
    return name == "node" || name == "bun" || name == "deno" || name == "Python" ||
           name.rfind("python", 0) == 0;
}

bool hasMarker(const WelmoConfig& config, const std::string& arguments) {
    return std::any_of(
        config.agentArgumentMarkers.begin(), config.agentArgumentMarkers.end(),
        [&](const std::string& marker) { return arguments.find(marker) != std::string::npos; });
}

bool isAgent(const WelmoConfig& config, const ProcessReading& r) {
    if (std::find(config.agentCommands.begin(), config.agentCommands.end(), r.name) !=
        config.agentCommands.end()) {
        return true;
    }
    return isInterpreter(r.name) && hasMarker(config, r.arguments);
}

} // namespace welmo::AgentRule
