#pragma once
// What the owner decides on an AI tool's cleanup or uninstall request, carried out and answered.
// Only these run the engines: the mailboxes show a request and remove nothing on their own.

#include "core/apps/UninstallRecords.hpp"
#include "core/apps/UninstallSuggestion.hpp"
#include "core/common/Date.hpp"
#include "core/disk/CleanupSuggestion.hpp"

#include <string>
#include <vector>

namespace welmo::RequestAnswers {

// Cleans the request's items through the cleanup engine (logged by it, as the owner's) and answers
// the request with what was cleaned and freed. Blocks for the run.
CleanupSuggestion approveCleanup(CleanupSuggestion request, Date now);
// Answered with nothing cleaned.
CleanupSuggestion declineCleanup(CleanupSuggestion request, Date now);

// Moves the program to the Trash through the uninstall engine (logged by it) and answers the
// request with whether it went and how much. Blocks for the run.
UninstallSuggestion approveUninstall(UninstallSuggestion request, Date now);
UninstallSuggestion declineUninstall(UninstallSuggestion request, Date now);

// Tries the remembered failed removals again and keeps what still failed; the report lines.
std::vector<std::string> retryLeftovers(const std::vector<Uninstall::Failure>& failures);

} // namespace welmo::RequestAnswers
