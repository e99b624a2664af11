/*
 * Decides which processes are agents. A name in the configured agent commands is enough on its
 * own. Otherwise the name must be an interpreter and its command line must contain a configured
 * marker as a substring, so an empty marker list leaves only the command names counting.
 */
#include "core/monitor/AgentRule.hpp"

#include <algorithm>

namespace welmo::AgentRule {

bool isInterpreter(const std::string& name) {
    // Asked of every process on every sample: the first letter rules out most names.
    switch (name.empty() ? '\0' : name[0]) {
    case 'n':
        return name == "node";
    case 'b':
        return name == "bun";
    case 'd':
        return name == "deno";
    case 'P':
        return name == "Python";
    case 'p':
        // Any name that begins with "python", such as "python3" or "python3.12"; the capitalized
        // "Python" must match whole.
        return name.rfind("python", 0) == 0;
    default:
        return false;
    }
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
