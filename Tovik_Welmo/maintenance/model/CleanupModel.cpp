/*
 * Drives the cleanup window: prepare sets the shown request and starts a measurement, measure
 * lists the items on a background thread and posts them back to apply, which picks the ticks, and
 * clean runs the removal in the background and posts the result to finish, which answers the
 * served request and measures again. Results cross back through the WayBack channel, and a posted
 * callback acts only while that channel is still open. The destructor closes the channel before
 * stopping the threads. CleanupServices::application wires these steps to the store, the
 * configuration and the cleanup engine.
 */
#include "Tovik_Welmo/maintenance/model/CleanupModel.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/maintenance/model/BackgroundThreads.hpp"
#include "core/disk/Cleanup.hpp"
#include "core/monitor/WelmoConfig.hpp"
#include "core/store/Mailboxes.hpp"
#include "core/store/WelmoStore.hpp"

namespace welmo {

namespace {

// A copy of the request marked answered, carrying what the run cleaned, the bytes it freed and the
// time.
CleanupSuggestion answered(CleanupSuggestion s, const Cleanup::Result& result, welmo::Date now) {
    s.status = "answered";
    s.cleaned = result.cleaned;
    s.freedBytes = result.freedBytes;
    s.answeredAt = now;
    return s;
}

} // namespace

CleanupServices CleanupServices::application() {
    CleanupServices s;
    // The configuration is loaded again on every call, so each measurement sees its current state.
    s.list = [](bool userFolders) {
        return Cleanup::itemsForConfig(WelmoConfig::load(), userFolders, kCleanupMeasureBudget);
    };
    s.run = [](const std::vector<std::string>& ids, const std::string& note) {
        return Cleanup::run(ids, "owner", note, WelmoConfig::load(), true);
    };
    s.userFoldersAllowed = [] { return WelmoStore::userFoldersAllowed(); };
    s.setUserFoldersAllowed = [](bool allowed) { WelmoStore::setUserFoldersAllowed(allowed); };
    s.answer = [](const CleanupSuggestion& r) { WelmoStore::answerCleanupSuggestion(r); };
    s.now = [] { return welmo::Clock::now(); };
    // One shared set of threads, so the destructor's stopBackground waits for the same threads
    // that measure and clean.
    useBackgroundThreads(s);
    return s;
}

CleanupModel::CleanupModel(CleanupServices services, Executor& mainQueue)
    : services_(std::move(services)), back_(mainQueue) {
    // Only the starting value; measure asks the service again each time.
    userFolders_ = services_.userFoldersAllowed && services_.userFoldersAllowed();
}

CleanupModel::~CleanupModel() {
    // Closed first: a cleanup that ends meanwhile answers its request itself.
    back_.way()->close();
    // Waited for after the close, so work still running can no longer reach apply or finish on a
    // destroyed model.
    if (services_.stopBackground) {
        services_.stopBackground();
    }
}

int64_t CleanupModel::selectedBytes() const {
    int64_t sum = 0;
    for (const auto& item : items_) {
        // Items without a size add nothing: ticked items of 100 and 50 bytes plus an unsized one
        // give 150.
        if (item.bytes && selected_.count(item.id)) {
            sum += *item.bytes;
        }
    }
    return sum;
}

void CleanupModel::setSelected(const std::string& id, bool on) {
    // The set reports whether anything changed, so ticking an already ticked item notifies no
    // observer.
    bool changedNow = on ? selected_.insert(id).second : selected_.erase(id) > 0;
    if (changedNow) {
        changed();
    }
}

void CleanupModel::prepare(const std::optional<CleanupSuggestion>& suggestion) {
    suggestion_ = suggestion;
    // Cleared so that apply ticks the recommended items again.
    result_.reset();
    changed();
    measure();
}

void CleanupModel::measure() {
    measuring_ = true;
    changed();
    // Without these services the flag is raised and no measurement follows.
    if (!services_.background || !services_.list) {
        return;
    }
    // The consent as the store has it now, not as the field was read at creation.
    services_.background(
        [way = back_.way(), list = services_.list, allowed = services_.userFoldersAllowed, this] {
            auto items = list(allowed && allowed());
            // `this` is touched only after the check that the way is still open.
            way->post([this, way, items = std::move(items)]() mutable {
                if (way->open()) {
                    apply(std::move(items));
                }
            });
        });
}

void CleanupModel::apply(std::vector<Cleanup::Item> items) {
    items_ = std::move(items);
    std::set<std::string> available;
    for (const auto& item : items_) {
        if (!item.skipped) {
            available.insert(item.id);
        }
    }
    // Only items not skipped are ticked: a pending request's own ids, else the recommended ones
    // while no result is shown; after a cleanup nothing is ticked.
    selected_.clear();
    if (suggestion_ && suggestion_->status == "pending") {
        for (const auto& id : suggestion_->itemIDs) {
            if (available.count(id)) {
                selected_.insert(id);
            }
        }
    } else if (!result_) {
        for (const auto& item : items_) {
            if (item.recommended && available.count(item.id)) {
                selected_.insert(item.id);
            }
        }
    }
    measuring_ = false;
    changed();
    if (onChange) {
        onChange();
    }
}

void CleanupModel::clean() {
    std::vector<std::string> ids(selected_.begin(), selected_.end());
    // A request's reason becomes the log note; without a request the note is "menu".
    std::string note = suggestion_ ? localized("по просьбе AI: ") + suggestion_->reason : "menu";
    // The request this run answers: the one pending when the owner pressed the button, whatever
    // the window shows by the time the run ends.
    std::optional<CleanupSuggestion> pending;
    if (suggestion_ && suggestion_->status == "pending") {
        pending = suggestion_;
        // Marks the request as served, so declinePending leaves it alone while the run lasts.
        servedID_ = suggestion_->id;
    }
    running_ = true;
    changed();
    if (!services_.background || !services_.run) {
        return;
    }
    services_.background([this, way = back_.way(), run = services_.run, answer = services_.answer,
                          now = services_.now, ids, note, pending] {
        // Blocks this background thread, not the main queue.
        auto result = run(ids, note);
        bool posted = way->post([this, way, result, pending] {
            if (!way->open()) {
                return;
            }
            finish(result, pending);
        });
        // The window has gone meanwhile: the request is still answered.
        if (!posted && pending && answer && now) {
            answer(answered(*pending, result, now()));
        }
    });
}

void CleanupModel::finish(const Cleanup::Result& result, const std::optional<CleanupSuggestion>& pending) {
    running_ = false;
    // Cleared so a later pending request can be declined again.
    servedID_.reset();
    result_ = result;
    if (pending) {
        auto done = answered(*pending, result, services_.now());
        if (services_.answer) {
            services_.answer(done);
        }
        // Shown as answered only where the window still shows it.
        if (suggestion_ && suggestion_->id == pending->id) {
            suggestion_ = std::move(done);
        }
    }
    changed();
    // Measured again so the list shows what is left after the removal.
    measure();
}

void CleanupModel::declinePending() {
    if (!suggestion_ || suggestion_->status != "pending") {
        return;
    }
    // A cleanup runs for this request: its result is the answer, not a refusal.
    if (servedID_ && *servedID_ == suggestion_->id) {
        return;
    }
    // Only the status and time change; the rest stays as the request had it.
    CleanupSuggestion s = *suggestion_;
    s.status = "answered";
    s.answeredAt = services_.now();
    if (services_.answer) {
        services_.answer(s);
    }
    suggestion_.reset();
    changed();
}

void CleanupModel::allowUserFolders() {
    if (services_.setUserFoldersAllowed) {
        services_.setUserFoldersAllowed(true);
    }
    // Set even without a store setter, but measure reads consent from the service, not from this
    // field.
    userFolders_ = true;
    changed();
    measure();
}

void CleanupModel::preset(std::vector<Cleanup::Item> items, std::optional<CleanupSuggestion> suggestion) {
    items_ = std::move(items);
    suggestion_ = std::move(suggestion);
    selected_.clear();
    if (suggestion_) {
        // Unlike apply, the request's ids are ticked whatever its status and whether or not their
        // items are skipped.
        selected_.insert(suggestion_->itemIDs.begin(), suggestion_->itemIDs.end());
    } else {
        for (const auto& item : items_) {
            if (item.recommended) {
                selected_.insert(item.id);
            }
        }
    }
    changed();
}

// Called synchronously after each change, on the main queue.
void CleanupModel::changed() {
    if (observer_) {
        observer_();
    }
}

} // namespace welmo
