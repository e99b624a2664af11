#include "core/monitor/Assessment.hpp"

namespace welmo {

using welmo::json::put;
using welmo::json::required;

void to_json(welmo::json::Value& j, const Assessment& a) {
    j = welmo::json::Value::object();
    put(j, "level", std::string(welmo::rawValue(a.level)));
    put(j, "reasons", a.reasons);
    put(j, "reasonsRu", a.reasonsRu);
    put(j, "recommendedParallelJobs", a.recommendedParallelJobs);
    put(j, "recommendedBuildThreads", a.recommendedBuildThreads);
    put(j, "advice", a.advice);
    put(j, "quitCandidates", a.quitCandidates);
    put(j, "heavyAITasks", a.heavyAITasks);
    put(j, "hungProcesses", a.hungProcesses);
}

void from_json(const welmo::json::Value& j, Assessment& a) {
    auto level = welmo::loadLevelFromRaw(required<std::string>(j, "level"));
    if (!level) {
        welmo::json::detail::fail("unknown load level");
    }
    a.level = *level;
    a.reasons = required<std::vector<std::string>>(j, "reasons");
    a.reasonsRu = required<std::vector<std::string>>(j, "reasonsRu");
    a.recommendedParallelJobs = required<int64_t>(j, "recommendedParallelJobs");
    a.recommendedBuildThreads = required<int64_t>(j, "recommendedBuildThreads");
    a.advice = required<std::vector<std::string>>(j, "advice");
    a.quitCandidates = required<std::vector<AppGroup>>(j, "quitCandidates");
    a.heavyAITasks = required<std::vector<ProcessSample>>(j, "heavyAITasks");
    a.hungProcesses = required<std::vector<std::string>>(j, "hungProcesses");
}

} // namespace welmo
