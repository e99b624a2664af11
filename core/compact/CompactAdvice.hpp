#pragma once
// The "advice" lines of the status summary: the load judgement's advice, then what the calling
// AI tool should do about long-running and heavy processes, split by whose they are.

#include "core/monitor/WelmoSnapshot.hpp"

#include <optional>
#include <string>
#include <vector>

namespace welmo::Compact {

std::vector<std::string> advice(const WelmoSnapshot& s, std::optional<int32_t> agent);

// "node pid 812 (97% for 14 min)"; a list holds the first 4, joined by ", ".
std::string longCPUText(const LongCPUProcess& l);
std::string longCPUList(const std::vector<LongCPUProcess>& group);
// "clang pid 903 (188% CPU, 512 MB)"; a list holds the first 5, joined by ", ".
std::string heavyText(const ProcessSample& p);
std::string heavyList(const std::vector<ProcessSample>& group);

} // namespace welmo::Compact
