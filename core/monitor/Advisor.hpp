#pragma once
// Judges one sample: load level, reasons, advice for AI tools, job counts and candidates.

#include "core/monitor/Assessment.hpp"
#include "core/monitor/ProcessRecords.hpp"
#include "core/monitor/SystemMetrics.hpp"
#include "core/monitor/WelmoConfig.hpp"

#include <string>
#include <vector>

namespace welmo::Advisor {

// apps heaviest first and aiTasks in the sampler's order; hung are the names marked hung, sorted.
Assessment assess(const SystemMetrics& metrics, const std::vector<AppGroup>& apps,
                  const std::vector<ProcessSample>& aiTasks, const std::vector<std::string>& hung,
                  const std::vector<std::string>& neverSuggest);
Assessment assess(const SystemMetrics& metrics, const std::vector<AppGroup>& apps,
                  const std::vector<ProcessSample>& aiTasks, const std::vector<std::string>& hung,
                  const WelmoConfig& config);

} // namespace welmo::Advisor
