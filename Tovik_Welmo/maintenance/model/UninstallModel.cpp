/*
 * Keeps the uninstall window's state on the main queue: the constructor loads the remembered
 * failures and the two stored switches, and each setter changes one field and publishes. prepare
 * and reload start the work when the window opens, and select starts the leftover search. Slow
 * steps (listing, measuring, finding leftovers) run through the background service and come back
 * by posting to the way that back_ owns. Each post checks that the way is still open before it
 * touches a field. The destructor closes that way before it stops the background work, and the
 * preset methods set fields directly without listing or searching.
 */
#include "Tovik_Welmo/maintenance/model/UninstallModel.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "core/apps/AppNameFilter.hpp"
#include "core/apps/InstalledPrograms.hpp"

#include <algorithm>

namespace welmo {

// Marks are replaced one name at a time, and each search resumes after the inserted value, so a
// value that holds the mark is not expanded again. For example, "Удаление «{names}»" with names
// "A, B" gives "Удаление «A, B»".
std::string fillIn(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        const std::string mark = "{" + name + "}";
        for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += value.size()) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

UninstallModel::UninstallModel(UninstallServices services, Settings& settings, Executor& mainQueue)
    : services_(std::move(services)), settings_(settings), back_(mainQueue) {
    remaining_ = services_.loadFailures();
    deleteNow_ = settings_.boolean(UninstallKeys::deleteNow, false);
    offerRetry_ = settings_.boolean(UninstallKeys::offerRetry, true);
}

UninstallModel::~UninstallModel() {
    // Closing first means a result still on its way back finds the way shut and leaves the model
    // alone; stopBackground then waits for the work itself, and it may be unset.
    back_.way()->close();
    if (services_.stopBackground) {
        services_.stopBackground();
    }
}

void UninstallModel::publish() {
    if (observer_) {
        observer_();
    }
}

void UninstallModel::changedSize() {
    if (onChange) {
        onChange();
    }
}

std::vector<Uninstall::App> UninstallModel::filtered() const {
    return Uninstall::appsNamed(apps_, query_);
}

int64_t UninstallModel::chosenBytes() const {
    if (!selected_) {
        return 0;
    }
    // An unmeasured program counts as zero, and a leftover counts only when it is both chosen and
    // measured. For example, a 100-byte program with a chosen 20-byte leftover, a chosen
    // unmeasured one and an unchosen 50-byte one gives 120.
    int64_t total = selected_->bytes.value_or(0);
    for (const auto& l : leftovers_) {
        if (l.bytes && chosen_.count(l.path)) {
            total += *l.bytes;
        }
    }
    return total;
}

bool UninstallModel::retryable(const Uninstall::Failure& failure) const {
    // An injected rule takes precedence over the failure's own judgement.
    return services_.retryable ? services_.retryable(failure) : failure.isRetryable();
}

void UninstallModel::setQuery(std::string query) {
    query_ = std::move(query);
    publish();
}

void UninstallModel::setChosen(const std::string& path, bool on) {
    if (on) {
        chosen_.insert(path);
    } else {
        chosen_.erase(path);
    }
    publish();
}

void UninstallModel::setForceQuit(bool on) {
    forceQuit_ = on;
    publish();
}

void UninstallModel::setDeleteNow(bool on) {
    deleteNow_ = on;
    publish();
    settings_.setBoolean(UninstallKeys::deleteNow, on);
}

void UninstallModel::setOfferRetry(bool on) {
    offerRetry_ = on;
    publish();
    settings_.setBoolean(UninstallKeys::offerRetry, on);
}

void UninstallModel::forgetRemaining() {
    remaining_.clear();
    // Clears the stored list too, so the next prepare finds nothing to offer.
    services_.saveFailures({});
    message_.reset();
    publish();
    changedSize();
}

void UninstallModel::prepare(const std::optional<UninstallSuggestion>& suggestion,
                             const std::optional<std::string>& path, bool offerRemaining) {
    suggestion_ = suggestion;
    message_.reset();
    remaining_ = services_.loadFailures();
    // Each app name is kept once, then sorted and joined with ", ". The wording depends on whether
    // every remembered failure is retryable now, and failed_ marks the text as a failure.
    if (offerRemaining && !remaining_.empty()) {
        std::vector<std::string> names;
        for (const auto& f : remaining_) {
            if (std::find(names.begin(), names.end(), f.app) == names.end()) {
                names.push_back(f.app);
            }
        }
        std::sort(names.begin(), names.end(), Uninstall::plainLess);
        std::string joined;
        for (size_t i = 0; i < names.size(); ++i) {
            joined += (i ? ", " : "") + names[i];
        }
        bool all = std::all_of(remaining_.begin(), remaining_.end(),
                               [this](const Uninstall::Failure& f) { return retryable(f); });
        failed_ = true;
        message_ = fillIn(
            all ? localized("Удаление «{names}» не завершилось, а доступ к оставшимся файлам теперь есть. "
                            "Нажмите «Повторить».")
                : localized(
                      "Удаление «{names}» не завершилось: файлы ниже остались. Их можно удалить снова."),
            {{"names", joined}});
    }
    publish();
    // A request's program path takes precedence over the path given.
    reload(suggestion ? std::optional<std::string>(suggestion->appPath) : path);
}

void UninstallModel::reload(const std::optional<std::string>& path) {
    loading_ = true;
    publish();
    // The services and the way are copied into the task, so the work does not use the model's own
    // members; `this` is used only inside posts that found the way open.
    services_.background([this, way = back_.way(), path, s = services_] {
        std::string home = s.home();
        auto listed = s.list(home);
        // The unsized list is shown at once. A wanted path that is listed selects that program, a
        // selected program that vanished is cleared with its leftovers, and otherwise the
        // selection stays.
        way->post([this, way, listed, path] {
            if (!way->open()) {
                return;
            }
            apps_ = listed;
            auto same = [&](const std::string& p) {
                return std::find_if(apps_.begin(), apps_.end(),
                                    [&](const Uninstall::App& a) { return a.path == p; });
            };
            if (path && same(*path) != apps_.end()) {
                Uninstall::App wanted = *same(*path);
                publish();
                select(wanted);
            } else if (selected_ && same(selected_->path) != apps_.end()) {
                publish();
            } else if (selected_) {
                selected_.reset();
                leftovers_.clear();
                publish();
            } else {
                publish();
            }
            changedSize();
        });
        // Measuring works on a copy. The second post swaps in the sized, sorted list and refreshes
        // the selected entry so its size shows, and only then ends loading.
        auto sized = listed;
        s.measure(sized);
        Uninstall::sortApps(sized);
        way->post([this, way, sized] {
            if (!way->open()) {
                return;
            }
            apps_ = sized;
            if (selected_) {
                for (const auto& a : apps_) {
                    if (a.path == selected_->path) {
                        selected_ = a;
                        break;
                    }
                }
            }
            loading_ = false;
            publish();
        });
    });
}

void UninstallModel::select(const Uninstall::App& app) {
    // Picking the selected program again while its leftovers are known keeps them and the owner's
    // choices.
    if (selected_ && selected_->path == app.path && !leftovers_.empty()) {
        return;
    }
    selected_ = app;
    leftovers_.clear();
    chosen_.clear();
    forceQuit_ = false;
    // The message stays when the program is the one the request names, so the request's text
    // survives the selection it causes.
    if (!(suggestion_ && suggestion_->appPath == app.path)) {
        message_.reset();
    }
    findingLeftovers_ = true;
    publish();
    // The current list is copied along because the leftover search is given the other programs as
    // well.
    services_.background([this, way = back_.way(), app, apps = apps_, s = services_] {
        auto found = s.leftovers(app, apps, s.home());
        way->post([this, way, app, found] {
            // A result for a program that is no longer selected is dropped, so after a quick
            // change of selection only the newest result is shown.
            if (!way->open() || !selected_ || selected_->path != app.path) {
                return;
            }
            leftovers_ = found;
            chosen_.clear();
            for (const auto& l : leftovers_) {
                // Leftovers found other than by name are chosen at once, while name matches wait
                // for the owner's choice.
                if (!l.byName) {
                    chosen_.insert(l.path);
                }
            }
            findingLeftovers_ = false;
            publish();
            changedSize();
        });
    });
}

void UninstallModel::preset(std::vector<Uninstall::App> apps, std::optional<Uninstall::App> selected,
                            std::vector<Uninstall::Leftover> leftovers,
                            std::optional<UninstallSuggestion> suggestion) {
    apps_ = std::move(apps);
    selected_ = std::move(selected);
    leftovers_ = std::move(leftovers);
    suggestion_ = std::move(suggestion);
    chosen_.clear();
    for (const auto& l : leftovers_) {
        if (!l.byName) {
            chosen_.insert(l.path);
        }
    }
    publish();
}

void UninstallModel::presetFailure(std::vector<Uninstall::Failure> failures, std::string message) {
    remaining_ = std::move(failures);
    // Unlike prepare, which marks the remembered-failure text as failed, this shows the message
    // with failed_ false.
    failed_ = false;
    message_ = std::move(message);
    publish();
}

void UninstallModel::presetBusy(bool loading, bool findingLeftovers, bool running, bool retrying,
                                std::set<std::string> quitting) {
    loading_ = loading;
    findingLeftovers_ = findingLeftovers;
    running_ = running;
    retrying_ = retrying;
    quitting_ = std::move(quitting);
    publish();
}

void UninstallModel::presetMessage(std::optional<std::string> message, bool failed) {
    message_ = std::move(message);
    failed_ = failed;
    publish();
}

} // namespace welmo
