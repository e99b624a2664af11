#include "Tovik_Welmo/maintenance/model/UninstallModel.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "Tovik_Welmo/common/model/SystemWords.hpp"
#include "core/apps/AppNameFilter.hpp"
#include "core/apps/InstalledPrograms.hpp"
#include "core/apps/LeftoverSearch.hpp"
#include "core/apps/LeftoversForRetry.hpp"
#include "core/apps/UninstallRun.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/store/Mailboxes.hpp"
#include "platform/ProcessInfo.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace welmo {

namespace {

constexpr double kLeftoverSizeLimit = 20;
constexpr const char* kQuitFirst = "quit it first";

bool keptForRetry(const Uninstall::Failure& f) {
    return f.kind != Uninstall::Failure::Kind::gone && f.kind != Uninstall::Failure::Kind::refused;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string count(size_t n) {
    return std::to_string(n);
}

// The applications whose processes run from the program, each the first of its line: a helper
// started by another process of the program ends with it.
std::vector<std::shared_ptr<platform::RunningApp>> platformRunningApps(const std::string& path) {
    auto apps = platform::apps();
    auto pids = apps->pidsInside(path);
    auto info = platform::processInfo();
    std::vector<std::shared_ptr<platform::RunningApp>> out;
    for (int32_t pid : pids) {
        auto basics = info->basics(pid);
        if (basics && std::binary_search(pids.begin(), pids.end(), basics->ppid)) {
            continue;
        }
        if (auto app = apps->find(pid, path)) {
            out.push_back(std::move(app));
        }
    }
    return out;
}

} // namespace

std::string fillIn(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        const std::string mark = "{" + name + "}";
        for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += value.size()) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

UninstallServices UninstallServices::application() {
    UninstallServices s;
    s.now = [] { return welmo::Clock::now(); };
    s.clock = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    s.pause = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    s.background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    s.home = [] { return DiskUsage::homePath(); };
    s.list = [](const std::string& home) {
        return Uninstall::installedApps(false, home, Uninstall::applicationFolders(),
                                        Uninstall::kListingSizeLimit);
    };
    s.measure = [](std::vector<Uninstall::App>& apps) {
        Uninstall::measureSizes(apps, Uninstall::kWindowSizeLimit);
    };
    s.leftovers = [](const Uninstall::App& app, const std::vector<Uninstall::App>& apps,
                     const std::string& home) {
        return Uninstall::findLeftovers(app, apps, true, home, kLeftoverSizeLimit);
    };
    s.runningApps = platformRunningApps;
    s.stillRuns = [](const platform::RunningApp& app, const std::string& path) {
        return platform::apps()->find(app.pid(), path) != nullptr;
    };
    s.runningPids = [](const std::string& path) { return Uninstall::runningPids(path); };
    s.kill = [](int32_t pid, const std::string& path) {
        if (auto app = platform::apps()->find(pid, path)) {
            app->forceTerminate();
        }
    };
    s.run = [](const std::string& path, const std::vector<std::string>& chosen, const std::string& reason,
               bool deleteNow, const std::string& home) {
        return Uninstall::run(path, chosen, "owner", reason, deleteNow, home, Uninstall::applicationFolders(),
                              true);
    };
    s.retry = [](const std::vector<Uninstall::Failure>& failures, bool deleteNow, const std::string& home) {
        return Uninstall::retry(failures, deleteNow, home, true);
    };
    s.loadFailures = [] { return Uninstall::loadFailures(); };
    s.saveFailures = [](const std::vector<Uninstall::Failure>& failures) {
        Uninstall::saveFailures(failures);
    };
    s.retryable = [](const Uninstall::Failure& f) { return f.isRetryable(); };
    s.answer = [](const UninstallSuggestion& s) { WelmoStore::answerUninstallSuggestion(s); };
    s.appendAction = [](const WelmoStore::Action& a) { WelmoStore::appendAction(a); };
    return s;
}

UninstallModel::UninstallModel(UninstallServices services, Settings& settings, Executor& mainQueue)
    : services_(std::move(services)), settings_(settings), back_(mainQueue) {
    remaining_ = services_.loadFailures();
    deleteNow_ = settings_.boolean(UninstallKeys::deleteNow, false);
    offerRetry_ = settings_.boolean(UninstallKeys::offerRetry, true);
}

UninstallModel::~UninstallModel() = default;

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
    int64_t total = selected_->bytes.value_or(0);
    for (const auto& l : leftovers_) {
        if (l.bytes && chosen_.count(l.path)) {
            total += *l.bytes;
        }
    }
    return total;
}

bool UninstallModel::retryable(const Uninstall::Failure& failure) const {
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
    if (offerRemaining && !remaining_.empty()) {
        std::vector<std::string> names;
        for (const auto& f : remaining_) {
            if (!contains(names, f.app)) {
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
    reload(suggestion ? std::optional<std::string>(suggestion->appPath) : path);
}

void UninstallModel::reload(const std::optional<std::string>& path) {
    loading_ = true;
    publish();
    services_.background([this, way = back_.way(), path, s = services_] {
        std::string home = s.home();
        auto listed = s.list(home);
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
    if (selected_ && selected_->path == app.path && !leftovers_.empty()) {
        return;
    }
    selected_ = app;
    leftovers_.clear();
    chosen_.clear();
    forceQuit_ = false;
    if (!(suggestion_ && suggestion_->appPath == app.path)) {
        message_.reset();
    }
    findingLeftovers_ = true;
    publish();
    services_.background([this, way = back_.way(), app, apps = apps_, s = services_] {
        auto found = s.leftovers(app, apps, s.home());
        way->post([this, way, app, found] {
            if (!way->open() || !selected_ || selected_->path != app.path) {
                return;
            }
            leftovers_ = found;
            chosen_.clear();
            for (const auto& l : leftovers_) {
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

std::vector<std::shared_ptr<platform::RunningApp>> UninstallModel::askToQuit(const std::string& path,
                                                                             bool force) {
    auto apps = services_.runningApps(path);
    for (const auto& app : apps) {
        force ? app->forceTerminate() : app->terminate();
    }
    return apps;
}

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

void UninstallModel::killAll(const UninstallServices& s, const std::string& path) {
    for (int32_t pid : s.runningPids(path)) {
        s.kill(pid, path);
    }
}

void UninstallModel::awaitKilled(const UninstallServices& s, const std::string& path) {
    s.pause(kUninstallAfterKill);
    double deadline = s.clock() + kUninstallKillWait;
    while (!s.runningPids(path).empty() && s.clock() < deadline) {
        s.pause(kUninstallPoll);
    }
}

void UninstallModel::quit(const Uninstall::App& app, bool force) {
    if (quitting_.count(app.path)) {
        return;
    }
    quitting_.insert(app.path);
    message_.reset();
    auto apps = askToQuit(app.path, force);
    services_.appendAction({services_.now(), "owner", "quit_app", apps.empty() ? 0 : apps.front()->pid(),
                            app.name, force ? "force · uninstall window" : "uninstall window"});
    publish();
    services_.background([this, way = back_.way(), app, force, apps, s = services_] {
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
        bool still = !s.runningPids(app.path).empty();
        way->post([this, way, app, force, still] {
            if (way->open()) {
                quitFinished(app, force, still);
            }
        });
    });
}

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

void UninstallModel::uninstall() {
    if (!selected_) {
        return;
    }
    Uninstall::App app = *selected_;
    std::vector<std::string> chosen(chosen_.begin(), chosen_.end());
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
    running_ = true;
    removing_ = app.path;
    message_.reset();
    publish();
    auto apps = askToQuit(app.path, force);
    services_.background(
        [this, way = back_.way(), app, chosen, reason, force, deleteNow, apps, request, s = services_] {
            double deadline = s.clock() + (force ? kUninstallForcedWait : kUninstallRemovalWait);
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
    const bool removed = contains(result.trashed, app.path);
    failed_ = !removed;
    const std::string name = app.name;
    if (!removed) {
        const std::string first = result.errors.empty() ? "" : result.errors.front();
        if (first.size() >= std::string(kQuitFirst).size() && first.ends_with(kQuitFirst)) {
            message_ = fillIn(localized("«{name}» не закрылась. Отметьте «Закрыть принудительно» и "
                                        "попробуйте снова."),
                              {{"name", name}});
        } else {
            message_ = localized("Не удалено: ") + ownerErrorText(first);
        }
    } else {
        const size_t n = result.trashed.size();
        const size_t d = result.deleted.size();
        const std::string size = sizeText(result.bytes);
        if (contains(result.deleted, app.path)) {
            std::string text =
                fillIn(localized("«{name}» удалена вместе с файлами: {count}. Освобождено {size}."),
                       {{"name", name}, {"count", count(n - 1)}, {"size", size}});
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
        size_t k = std::count_if(result.failures.begin(), result.failures.end(), keptForRetry);
        if (k > 0) {
            *message_ += " " + fillIn(localized("Не удалось удалить: {count} — ниже, что и почему."),
                                      {{"count", count(k)}});
        }
        selected_.reset();
        leftovers_.clear();
        chosen_.clear();
    }
    keepFailures(result.failures, false);
    if (request) {
        answerSuggestion(*request, result, removed);
    }
    publish();
    reload(std::nullopt);
}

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

void UninstallModel::answerSuggestion(UninstallSuggestion request, const Uninstall::Result& result,
                                      bool removed) {
    request.status = "answered";
    request.removed = removed;
    request.deleted = contains(result.deleted, request.appPath);
    request.bytes = result.bytes;
    request.answeredAt = services_.now();
    services_.answer(request);
    // Shown as answered only where the window still shows it.
    if (suggestion_ && suggestion_->id == request.id) {
        suggestion_ = std::move(request);
    }
}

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
    suggestion_.reset();
    publish();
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
