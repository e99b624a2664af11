/*
 * Carries out the owner's answer to a cleanup or uninstall request and returns the request marked
 * answered and stamped with now. Approvals run the cleanup or uninstall engine as "owner" with the
 * request's reason and block until it finishes, while declines only fill in the answer fields.
 * retryLeftovers runs the remembered failed removals again and saves the ones still failing.
 */
#include "Tovik_Welmo/requests/model/RequestAnswers.hpp"

#include "core/apps/InstalledPrograms.hpp"
#include "core/apps/LeftoversForRetry.hpp"
#include "core/apps/UninstallRun.hpp"
#include "core/disk/Cleanup.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/monitor/WelmoConfig.hpp"

#include <algorithm>

namespace welmo::RequestAnswers {

CleanupSuggestion approveCleanup(CleanupSuggestion r, Date now) {
    // The configuration is loaded again for each approval.
    auto result = Cleanup::run(r.itemIDs, "owner", r.reason, WelmoConfig::load(), true);
    r.status = "answered";
    r.cleaned = result.cleaned;
    r.freedBytes = result.freedBytes;
    r.answeredAt = now;
    return r;
}

CleanupSuggestion declineCleanup(CleanupSuggestion r, Date now) {
    r.status = "answered";
    r.cleaned.clear();
    r.freedBytes = 0;
    r.answeredAt = now;
    return r;
}

UninstallSuggestion approveUninstall(UninstallSuggestion r, Date now) {
    auto result = Uninstall::run(r.appPath, {}, "owner", r.reason, false, DiskUsage::homePath(),
                                 Uninstall::applicationFolders(), true);
    auto has = [&](const std::vector<std::string>& paths) {
        return std::find(paths.begin(), paths.end(), r.appPath) != paths.end();
    };
    r.status = "answered";
    // The program counts as removed only when its own path is among the trashed or deleted paths.
    // If it was not removed, deleted and bytes keep the request's earlier values.
    r.removed = has(result.trashed) || has(result.deleted);
    if (r.removed) {
        r.deleted = has(result.deleted);
        r.bytes = result.bytes;
    }
    r.answeredAt = now;
    return r;
}

UninstallSuggestion declineUninstall(UninstallSuggestion r, Date now) {
    r.status = "answered";
    r.removed = false;
    r.answeredAt = now;
    return r;
}

std::vector<std::string> retryLeftovers(const std::vector<Uninstall::Failure>& failures) {
    auto result = Uninstall::retry(failures, false, DiskUsage::homePath(), true);
    // The remembered failures are replaced by the ones left after this retry, which offer()
    // compares against the next time it runs.
    Uninstall::saveFailures(result.failures);
    return result.errors;
}

} // namespace welmo::RequestAnswers
