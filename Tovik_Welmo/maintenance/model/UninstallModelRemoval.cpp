// The uninstall window's work on a program: asking it to quit, removing it with its leftovers,
// keeping what could not go and trying it again.

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "Tovik_Welmo/common/model/SystemWords.hpp"
#include "Tovik_Welmo/maintenance/model/UninstallModel.hpp"

#include <algorithm>
#include <iterator>

namespace welmo {

namespace {

// An error whose text ends with this marks a removal that stopped because the program was still
// running; removalFinished then suggests a forced quit.
constexpr const char* kQuitFirst = "quit it first";

// Failures that are gone, or that were refused, are not remembered or counted; every other kind
// stays for a later retry.
bool keptForRetry(const Uninstall::Failure& f) {
    return f.kind != Uninstall::Failure::Kind::gone && f.kind != Uninstall::Failure::Kind::refused;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string count(size_t n) {
    return std::to_string(n);
}

} // namespace

// Asks every application running from `path` to quit, forcibly when `force` is set, and returns
// them so callers can wait for exactly those.
std::vector<std::shared_ptr<platform::RunningApp>> UninstallModel::askToQuit(const std::string& path,
                                                                             bool force) {
    auto apps = services_.runningApps(path);
    for (const auto& app : apps) {
        force ? app->forceTerminate() : app->terminate();
    }
    return apps;
}

// Polls until none of `apps` still runs from `path` or the clock reaches `deadline`. It checks
// before it pauses, so an empty list returns at once. It uses the services copy it is given, so it
// can run off the main thread.
void UninstallModel::waitForEnd(const UninstallServices& s,
                                const std::vector<std::shared_ptr<platform::RunningApp>>& apps,
                                const std::string& path, double deadline) {
    for (;;) {
        auto alive =
            std::find_if(apps.begin(), apps.end(), [&](const auto& app) { return s.stillRuns(*app, path); });
        if (alive == apps.end() || s.clock() >= deadline) {
            return;
        }
        s.pause(kUninstallPoll);
    }
}

// Takes one snapshot of the process ids running from `path` and kills each; processes started
// after the snapshot are not touched.
void UninstallModel::killAll(const UninstallServices& s, const std::string& path) {
    for (int32_t pid : s.runningPids(path)) {
        s.kill(pid, path);
    }
}

// Waits kUninstallAfterKill first, then polls for up to kUninstallKillWait more until no process
// runs from `path`.
void UninstallModel::awaitKilled(const UninstallServices& s, const std::string& path) {
    s.pause(kUninstallAfterKill);
    double deadline = s.clock() + kUninstallKillWait;
    while (!s.runningPids(path).empty() && s.clock() < deadline) {
        s.pause(kUninstallPoll);
    }
}

// A second quit for a program already being quit is ignored; the path leaves quitting_ only in
// quitFinished.
void UninstallModel::quit(const Uninstall::App& app, bool force) {
    if (quitting_.count(app.path)) {
        return;
    }
    quitting_.insert(app.path);
    message_.reset();
    auto apps = askToQuit(app.path, force);
    // Logs the first application's pid, or 0 when nothing was found to quit.
    services_.appendAction({services_.now(), "owner", "quit_app", apps.empty() ? 0 : apps.front()->pid(),
                            app.name, force ? "force · uninstall window" : "uninstall window"});
    publish();
    // The work runs on a copy of the services. Its result comes back through `way`, and it is
    // dropped if the model's way has closed by then.
    services_.background([this, way = back_.way(), app, force, apps, s = services_] {
        // Without force, the helper loop below shares this deadline, so the whole wait stays
        // within kUninstallQuitWait. With force, awaitKilled adds its own kill wait.
        double deadline = s.clock() + (force ? kUninstallForcedWait : kUninstallQuitWait);
        waitForEnd(s, apps, app.path, deadline);
        if (force) {
            killAll(s, app.path);
            awaitKilled(s, app.path);
        } else {
            // Helpers that end with the program, or a child caught between fork and exec, go a
            // moment after it: the program closed only once they have.
            while (!s.runningPids(app.path).empty() && s.clock() < deadline) {
                s.pause(kUninstallPoll);
            }
        }
        // The program counts as still running if any process from its path outlasted every wait.
        bool still = !s.runningPids(app.path).empty();
        way->post([this, way, app, force, still] {
            if (way->open()) {
                quitFinished(app, force, still);
            }
        });
    });
}

// Clears the in-progress mark, copies the running state into both the list entry and the
// selection, and explains the failure only when something still runs.
void UninstallModel::quitFinished(const Uninstall::App& app, bool force, bool still) {
    quitting_.erase(app.path);
    for (auto& a : apps_) {
        if (a.path == app.path) {
            a.running = still;
        }
    }
    if (selected_ && selected_->path == app.path) {
        selected_->running = still;
    }
    if (still) {
        failed_ = true;
        message_ = fillIn(force ? localized("«{name}» не закрылась даже принудительно.")
                                : localized("«{name}» не закрылась. Нажмите «Принудительно»."),
                          {{"name", app.name}});
    }
    publish();
    changedSize();
}

// Every input is copied on the main thread before the background work starts: the selection,
// chosen leftovers, reason, force and delete-now flags. Later changes in the window do not affect
// this removal.
void UninstallModel::uninstall() {
    if (!selected_) {
        return;
    }
    Uninstall::App app = *selected_;
    std::vector<std::string> chosen(chosen_.begin(), chosen_.end());
    // The reason is the AI wording whenever a suggestion is held, whatever its status; otherwise
    // it is "menu".
    std::string reason =
        suggestion_ ? localized("по просьбе AI: ") + suggestion_->reason : std::string("menu");
    bool force = forceQuit_;
    bool deleteNow = deleteNow_;
    // The request this removal answers: the one pending for this program when the owner pressed the
    // button, whatever the window shows by the time the removal ends.
    std::optional<UninstallSuggestion> request;
    if (suggestion_ && suggestion_->status == "pending" && suggestion_->appPath == app.path) {
        request = suggestion_;
    }
    // removing_ keeps declinePending from declining the request for the program now being removed.
    running_ = true;
    removing_ = app.path;
    message_.reset();
    publish();
    // Quitting is asked for on the main thread even without force; the removal below waits only
    // for these applications.
    auto apps = askToQuit(app.path, force);
    services_.background(
        [this, way = back_.way(), app, chosen, reason, force, deleteNow, apps, request, s = services_] {
            double deadline = s.clock() + (force ? kUninstallForcedWait : kUninstallRemovalWait);
            // If applications were found, wait for them. Without force, the code then pauses for a
            // moment but does not check again whether they ended.
            if (!apps.empty()) {
                waitForEnd(s, apps, app.path, deadline);
                if (force) {
                    killAll(s, app.path);
                    awaitKilled(s, app.path);
                } else {
                    s.pause(kUninstallAfterKill);
                }
            } else if (force) {
                killAll(s, app.path);
                awaitKilled(s, app.path);
            }
            // The actual removal. Its result carries the trashed, deleted, error and failure lists
            // that removalFinished reads.
            auto result = s.run(app.path, chosen, reason, deleteNow, s.home());
            way->post([this, way, app, result, request] {
                if (way->open()) {
                    removalFinished(app, result, request);
                }
            });
        });
}

void UninstallModel::removalFinished(const Uninstall::App& app, const Uninstall::Result& result,
                                     const std::optional<UninstallSuggestion>& request) {
    running_ = false;
    removing_.reset();
    // Success means the program's own path is among the trashed items; leftovers alone do not
    // count.
    const bool removed = contains(result.trashed, app.path);
    failed_ = !removed;
    const std::string name = app.name;
    if (!removed) {
        // With no errors, `first` is empty, so the generic "Не удалено" text is used.
        const std::string first = result.errors.empty() ? "" : result.errors.front();
        if (first.size() >= std::string(kQuitFirst).size() && first.ends_with(kQuitFirst)) {
            message_ = fillIn(localized("«{name}» не закрылась. Отметьте «Закрыть принудительно» и "
                                        "попробуйте снова."),
                              {{"name", name}});
        } else {
            message_ = localized("Не удалено: ") + ownerErrorText(first);
        }
    } else {
        // `trashed` includes the program itself, so the file count shown is n − 1. For example,
        // the app plus 3 files gives n = 4 and a count of 3.
        const size_t n = result.trashed.size();
        const size_t d = result.deleted.size();
        const std::string size = sizeText(result.bytes);
        if (contains(result.deleted, app.path)) {
            std::string text =
                fillIn(localized("«{name}» удалена вместе с файлами: {count}. Освобождено {size}."),
                       {{"name", name}, {"count", count(n - 1)}, {"size", size}});
            // Items trashed but not deleted stayed in the Trash. For example, 4 trashed and 3
            // deleted adds "…в Корзине: 1."
            if (n != d) {
                text += " " + fillIn(localized("Не удалось удалить сразу, лежат в Корзине: {count}."),
                                     {{"count", count(n - d)}});
            }
            message_ = text;
        } else if (deleteNow_) {
            message_ =
                fillIn(localized("«{name}» в Корзине: удалить её сразу нельзя, она принадлежит системе. "
                                 "Место ({size}) освободится, когда очистите Корзину."),
                       {{"name", name}, {"size", size}});
        } else {
            message_ = fillIn(localized("«{name}» в Корзине вместе с файлами: {count}. Место ({size}) "
                                        "освободится, когда очистите Корзину."),
                              {{"name", name}, {"count", count(n - 1)}, {"size", size}});
        }
        // Adds to whichever success text was chosen, counting only failures that keptForRetry
        // keeps.
        size_t k = std::count_if(result.failures.begin(), result.failures.end(), keptForRetry);
        if (k > 0) {
            *message_ += " " + fillIn(localized("Не удалось удалить: {count} — ниже, что и почему."),
                                      {{"count", count(k)}});
        }
        // Only after a success are the selection and its leftovers cleared. After a failure they
        // stay, so pressing the button again retries the same program.
        selected_.reset();
        leftovers_.clear();
        chosen_.clear();
    }
    // Merges this run's failures into the remembered ones instead of replacing them.
    keepFailures(result.failures, false);
    if (request) {
        answerSuggestion(*request, result, removed);
    }
    publish();
    // Lists the programs again, so a removed program disappears from the list.
    reload(std::nullopt);
}

// Filters `failures` with keptForRetry. With `replace`, they become the whole list. Otherwise each
// new failure replaces any remembered entry with the same path and goes to the end. For example,
// remembered [a, b] and new [b′, c] give [a, b′, c]. The result is saved either way.
void UninstallModel::keepFailures(const std::vector<Uninstall::Failure>& failures, bool replace) {
    std::vector<Uninstall::Failure> fresh;
    std::copy_if(failures.begin(), failures.end(), std::back_inserter(fresh), keptForRetry);
    if (replace) {
        remaining_ = fresh;
    } else {
        std::vector<Uninstall::Failure> kept;
        for (const auto& f : remaining_) {
            bool again = std::any_of(fresh.begin(), fresh.end(),
                                     [&](const Uninstall::Failure& n) { return n.path == f.path; });
            if (!again) {
                kept.push_back(f);
            }
        }
        kept.insert(kept.end(), fresh.begin(), fresh.end());
        remaining_ = std::move(kept);
    }
    services_.saveFailures(remaining_);
}

// Works on its own copy of the request, so the answered fields reach the store even when the
// window now holds another suggestion.
void UninstallModel::answerSuggestion(UninstallSuggestion request, const Uninstall::Result& result,
                                      bool removed) {
    request.status = "answered";
    request.removed = removed;
    // Deleted means the program's own path skipped the Trash.
    request.deleted = contains(result.deleted, request.appPath);
    request.bytes = result.bytes;
    request.answeredAt = services_.now();
    services_.answer(request);
    // Shown as answered only where the window still shows it.
    if (suggestion_ && suggestion_->id == request.id) {
        suggestion_ = std::move(request);
    }
}

// Copies the remembered failures and the delete-now flag, then retries them in the background.
// retryFinished receives the result on the main thread.
void UninstallModel::retry() {
    auto entries = remaining_;
    bool deleteNow = deleteNow_;
    retrying_ = true;
    message_.reset();
    publish();
    services_.background([this, way = back_.way(), entries, deleteNow, s = services_] {
        auto result = s.retry(entries, deleteNow, s.home());
        way->post([this, way, result] {
            if (way->open()) {
                retryFinished(result);
            }
        });
    });
}

void UninstallModel::retryFinished(const Uninstall::Result& result) {
    retrying_ = false;
    // Replace rather than merge: after a retry, the remembered list is exactly what still failed.
    keepFailures(result.failures, true);
    failed_ = !remaining_.empty();
    if (!remaining_.empty()) {
        message_ = fillIn(localized("Удалено: {n}. Всё ещё не удаётся: {m}."),
                          {{"n", count(result.trashed.size())}, {"m", count(remaining_.size())}});
    } else {
        message_ = fillIn(localized("Остатки удалены: {n}, {size}."),
                          {{"n", count(result.trashed.size())}, {"size", sizeText(result.bytes)}});
    }
    publish();
    changedSize();
}

// Only a pending request can be declined, and not while its own program is being removed, since
// that removal will answer it.
void UninstallModel::declinePending() {
    if (!suggestion_ || suggestion_->status != "pending") {
        return;
    }
    if (removing_ && *removing_ == suggestion_->appPath) {
        return;
    }
    suggestion_->status = "answered";
    suggestion_->answeredAt = services_.now();
    services_.answer(*suggestion_);
    services_.appendAction(
        {services_.now(), "owner", "declined", 0, suggestion_->appName, suggestion_->reason});
    // Unlike answerSuggestion, declining drops the request from the window entirely.
    suggestion_.reset();
    publish();
}

} // namespace welmo
