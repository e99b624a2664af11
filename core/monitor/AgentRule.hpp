#pragma once
// What makes a process an AI agent, by the configuration's rules: its name among the agent
// commands, or an interpreter whose command line holds one of the agent markers. Shared by the
// classifier of the whole table and the walk up one process's ancestors.

#include "core/monitor/ProcessRecords.hpp"
#include "core/monitor/WelmoConfig.hpp"

#include <string>

namespace welmo::AgentRule {

// Asked of every process in every sample: plain comparisons, no hashing of the name.
bool isInterpreter(const std::string& name);
bool hasMarker(const WelmoConfig& config, const std::string& arguments);
bool isAgent(const WelmoConfig& config, const ProcessReading& reading);

} // namespace welmo::AgentRule
