/*
 * Runs the per-sample request steps for the monitor. It files its own quit suggestion once the
 * machine has stayed overloaded, expires a shown suggestion after enough calm or age, and takes
 * the first live request of each mailbox to the panel or its window. Listings come from
 * mailboxes_, which is built from the watchFolders service, and expired requests are answered as
 * expired on the way. Disk scans run on the background service and report back through back_'s way
 * to the main queue, while scanningForAI_ keeps to one scan at a time. The monitor steps return
 * early without monitor_, and the window steps return early without windows_.
 */
#include "Tovik_Welmo/requests/model/OwnerRequests.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/requests/model/LowDisk.hpp"
#include "core/apps/LeftoversForRetry.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/monitor/Sampler.hpp"
#include "platform/ProcessInfo.hpp"
#include "platform/Sound.hpp"

#include <algorithm>
#include <cstdio>

namespace welmo {

namespace {

// Puts the separator only between neighbours, so an empty vector gives "" and {"a","b"} with "|"
// gives "a|b".
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        out += (i ? separator : "") + parts[i];
    }
    return out;
}

} // namespace

// Sorting makes the signature independent of the order of the failures, so offer() recognises the
// same set again. For example, /b (retryable) and /a (not retryable) give "/a-|/b+".
std::string failureSignature(const std::vector<Uninstall::Failure>& failures) {
    std::vector<std::string> parts;
    for (const auto& f : failures) {
        parts.push_back(f.path + (f.isRetryable() ? "+" : "-"));
    }
    std::sort(parts.begin(), parts.end());
    return joined(parts, "|");
}

// mailboxes_ reads services_.watchFolders after services_ has been moved in, which works only
// because services_ is declared before mailboxes_.
OwnerRequests::OwnerRequests(RequestServices services, Scheduler& mainQueue)
    : services_(std::move(services)), mainQueue_(mainQueue), mailboxes_(services_.watchFolders),
      back_(mainQueue) {}

// The way back is closed before the background work is stopped. diskScan's work checks whether its
// post went through and whether the way is still open before it touches this object.
OwnerRequests::~OwnerRequests() {
    back_.way()->close();
    if (services_.stopBackground) {
        services_.stopBackground();
    }
}

void OwnerRequests::autoSuggest(const WelmoSnapshot& s) {
    if (!monitor_) {
        return;
    }
    auto volume = s.metrics.startupVolume();
    // Without a startup volume, free space counts as unlimited, so diskBound can never hold.
    const int64_t free = volume ? volume->freeBytes : INT64_MAX;
    const int64_t limit = lowDiskLimit(services_.lowDiskGB ? services_.lowDiskGB() : 0);
    // Low free space with CPU under 85% and normal memory pressure is put down to the disk. No
    // quit suggestion is filed in that case, and the overload timer resets as it does for any
    // calmer sample.
    const bool diskBound =
        free < limit && s.metrics.cpu.usage < 0.85 && s.metrics.memory.pressure == "normal";
    if (s.assessment.level < LoadLevel::overloaded || diskBound) {
        overloadedSince_.reset();
        return;
    }
    const welmo::Date now = services_.now();
    // The timer starts at the first overloaded sample and keeps running while the overload lasts.
    if (!overloadedSince_) {
        overloadedSince_ = now;
    }
    const double overloaded = welmo::secondsBetween(*overloadedSince_, now);
    // Requires 30 s of unbroken overload and 600 s since the last suggestion of its own. Overload
    // starting at t=0 returns here at t=20 and goes on at t=31. lastAutoSuggestion_ starts at
    // Date::min, so the interval test does not hold back the first suggestion.
    if (overloaded < kOverloadBeforeSuggestion ||
        welmo::secondsBetween(lastAutoSuggestion_, now) < kAutoSuggestionInterval) {
        return;
    }
    // Nothing is filed while a suggestion is shown or while any quit suggestion is pending in the
    // store, whatever its source.
    if (monitor_->suggestion() || !WelmoStore::pendingQuitSuggestions().empty()) {
        return;
    }
    std::vector<QuitSuggestion::Item> items;
    for (const auto& app : s.assessment.quitCandidates) {
        auto dismissed = dismissedUntil_.find(app.bundlePath);
        // A kept program is skipped until its dismissal time has passed; a dismissal time equal to
        // now still counts as dismissed.
        if (dismissed != dismissedUntil_.end() && !(dismissed->second < now)) {
            continue;
        }
        // Keeps only the first kSuggestionItems (4) candidates that are not dismissed, in the
        // assessment's order.
        if (items.size() < kSuggestionItems) {
            items.push_back(
                {app.name, app.bundlePath, app.bundleID, app.mainPid, app.cpuPercent, app.memoryBytes});
        }
    }
    // When every candidate is dismissed, lastAutoSuggestion_ is left alone, so the next sample
    // tries again.
    if (items.empty()) {
        return;
    }
    // The interval counts from this attempt even when filing fails below.
    lastAutoSuggestion_ = now;
    char seconds[32];
    // The seconds are cut to a whole number, so 42.7 becomes "42".
    std::snprintf(seconds, sizeof seconds, "%lld", static_cast<long long>(overloaded));
    // The reasons follow the UI language so that they match the localized text they are joined to.
    const auto& reasons = uiIsRussian() ? s.assessment.reasonsRu : s.assessment.reasons;
    std::string reason =
        localized("Компьютер перегружен уже ") + seconds + " с: " + joined(reasons, ", ") + ".";
    auto suggestion = QuitSuggestion::make("welmo", reason, std::move(items));
    suggestion.created = now;
    if (!WelmoStore::submitQuitSuggestion(suggestion)) {
        log("the quit suggestion could not be filed");
    }
}

// calmSince_ starts at the first sample below overloaded and resets at any overloaded sample, even
// when nothing is shown.
void OwnerRequests::trackCalm(const WelmoSnapshot& s) {
    if (!monitor_) {
        return;
    }
    const welmo::Date now = services_.now();
    if (s.assessment.level < LoadLevel::overloaded) {
        if (!calmSince_) {
            calmSince_ = now;
        }
    } else {
        calmSince_.reset();
    }
    const auto& shown = monitor_->suggestion();
    if (!shown) {
        return;
    }
    // Only the monitor's own suggestions (source "welmo") expire after 30 s of calm. Any shown
    // suggestion expires once it is older than kRequestLifetime.
    bool calmLongEnough = shown->source == "welmo" && calmSince_ &&
                          welmo::secondsBetween(*calmSince_, now) >= kCalmBeforeExpiry;
    if (calmLongEnough || WelmoStore::hasExpired(shown->created, now, WelmoStore::kRequestLifetime)) {
        WelmoStore::expireQuitSuggestion(*shown);
        monitor_->setSuggestion(std::nullopt);
        if (panel_) {
            panel_->hide();
        }
    }
}

// Shows at most one quit suggestion: nothing is taken from the mailbox while one is shown.
void OwnerRequests::quit() {
    if (!monitor_ || monitor_->suggestion()) {
        return;
    }
    const welmo::Date now = services_.now();
    // Goes through the requests in the mailbox's order. Expired ones are answered as expired and
    // skipped, the first live one is shown with the panel and a sound, and the rest wait.
    for (auto& s :
         mailboxes_.pending(WelmoStore::Mailbox::suggestions, &WelmoStore::pendingQuitSuggestions)) {
        if (WelmoStore::hasExpired(s.created, now, WelmoStore::kRequestLifetime)) {
            WelmoStore::expireQuitSuggestion(s);
            continue;
        }
        monitor_->setSuggestion(s);
        if (panel_) {
            panel_->show();
        }
        platform::sound()->play("Tink");
        return;
    }
}

namespace {

// The oldest live request of a mailbox whose window is not busy with it or with another still
// pending: expired ones are answered on the way. Nothing when there is none or the window is busy.
template <class Request>
std::optional<Request> nextToShow(std::vector<Request> pending, welmo::Date now, bool (*expire)(Request),
                                  bool windowVisible, const std::optional<Request>& shown) {
    // Only the first live request is considered. Later ones wait even when this one is held back.
    for (auto& r : pending) {
        if (WelmoStore::hasExpired(r.created, now, WelmoStore::kRequestLifetime)) {
            expire(r);
            continue;
        }
        // With the window visible, a request is held back when it is the one already shown or when
        // the shown one is still pending. A hidden window, or a shown request that has already
        // been answered, lets the next one replace it.
        if (windowVisible && shown && (shown->id == r.id || shown->status == "pending")) {
            return std::nullopt;
        }
        return r;
    }
    return std::nullopt;
}

} // namespace

void OwnerRequests::cleanup() {
    if (!windows_) {
        return;
    }
    if (auto r = nextToShow(
            mailboxes_.pending(WelmoStore::Mailbox::cleanups, &WelmoStore::pendingCleanupSuggestions),
            services_.now(), &WelmoStore::expireCleanupSuggestion, windows_->cleanupVisible(),
            windows_->cleanupRequest())) {
        windows_->showCleanup(*r);
        platform::sound()->play("Tink");
    }
}

void OwnerRequests::uninstall() {
    if (!windows_) {
        return;
    }
    if (auto r = nextToShow(
            mailboxes_.pending(WelmoStore::Mailbox::uninstalls, &WelmoStore::pendingUninstallSuggestions),
            services_.now(), &WelmoStore::expireUninstallSuggestion, windows_->uninstallVisible(),
            windows_->uninstallRequest())) {
        // An AI tool's request is shown without a preselection and without the retry offer.
        windows_->showUninstall(*r, std::nullopt, false);
        platform::sound()->play("Tink");
    }
}

void OwnerRequests::diskScan() {
    // While a scan runs, the mailbox is not even listed, so its requests stay pending.
    if (scanningForAI_) {
        return;
    }
    auto pending = mailboxes_.pending(WelmoStore::Mailbox::scans, &WelmoStore::pendingScanRequests);
    if (pending.empty()) {
        return;
    }
    // Only the front request is handled. An expired front request is answered as expired under the
    // scan lifetime, and the next request waits for the following call.
    auto r = pending.front();
    if (WelmoStore::hasExpired(r.created, services_.now(), WelmoStore::kScanLifetime)) {
        WelmoStore::expireScanRequest(r.id);
        return;
    }
    // Without a scan or background service, the request stays pending instead of being answered.
    if (!services_.scanForAI || !services_.background) {
        return;
    }
    // Set before the work is handed off, and cleared only on the main queue while the way is still
    // open.
    scanningForAI_ = true;
    // The request and the scan function are captured by value, so the background thread does not
    // read services_.
    services_.background([this, way = back_.way(), r, scan = services_.scanForAI] {
        // Blocks this background thread for up to the scan's budget.
        std::string text = scan(r);
        // The answer is written even when the monitor has gone meanwhile.
        bool posted = way->post([this, way, id = r.id, text] {
            WelmoStore::answerScanRequest(id, text);
            // The flag is cleared only while the way is open, so this object is not touched after
            // it has been closed.
            if (way->open()) {
                scanningForAI_ = false;
            }
        });
        // When the post is refused, the background thread writes the answer itself.
        if (!posted) {
            WelmoStore::answerScanRequest(r.id, text);
        }
    });
}

void OwnerRequests::offer() {
    const welmo::Date now = services_.now();
    // Checks no more often than every 60 s, and not while the uninstall window is visible or the
    // retry setting is off. leftoversChecked_ starts at Date::min, so the first call passes the
    // interval test.
    if (!windows_ || welmo::secondsBetween(leftoversChecked_, now) <= kLeftoversInterval ||
        windows_->uninstallVisible() || !windows_->offerRetry()) {
        return;
    }
    // The time is stamped before loading, so an empty load also waits out the interval.
    leftoversChecked_ = now;
    auto failures = services_.loadFailures ? services_.loadFailures() : std::vector<Uninstall::Failure>{};
    if (failures.empty()) {
        return;
    }
    // Each distinct set of failures is offered once for the life of this object, because the seen
    // signatures are kept only in memory.
    if (!leftoversOffered_.insert(failureSignature(failures)).second) {
        return;
    }
    // Opens the uninstall window with no request and with the retry offer on.
    windows_->showUninstall(std::nullopt, std::nullopt, true);
    platform::sound()->play("Tink");
}

} // namespace welmo
