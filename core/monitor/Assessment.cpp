/*
 * Lists the Assessment's fields for the record machinery under their member names, in declaration
 * order.
 */
#include "core/monitor/Assessment.hpp"

#include "core/common/Fields.hpp"

namespace welmo {

WELMO_FIELDS(Assessment, WELMO_FIELD(level), WELMO_FIELD(reasons), WELMO_FIELD(reasonsRu),
             WELMO_FIELD(recommendedParallelJobs), WELMO_FIELD(recommendedBuildThreads), WELMO_FIELD(advice),
             WELMO_FIELD(quitCandidates), WELMO_FIELD(heavyAITasks), WELMO_FIELD(hungProcesses))

} // namespace welmo
