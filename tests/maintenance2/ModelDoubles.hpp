#pragma once
// What the window models' tests put in place of threads, clocks, programs and the store: queues run
// by hand, a clock that moves only when the model pauses, running programs that quit (or not) when
// asked, and the engines' answers set by the test.

#include "Tovik_Welmo/maintenance/model/UninstallModel.hpp"
#include "core/common/Executor.hpp"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace welmo::test {

// Work posted here waits until the test runs it.
class ManualQueue final : public Executor {
  public:
    void post(std::function<void()> work) override { work_.push_back(std::move(work)); }
    // Runs the waiting work, and what that work posts, until none is left; how many ran.
    size_t runAll() {
        size_t n = 0;
        while (!work_.empty()) {
            auto next = std::move(work_.front());
            work_.pop_front();
            next();
            ++n;
        }
        return n;
    }
    // Runs only the first waiting piece.
    bool runOne() {
        if (work_.empty()) {
            return false;
        }
        auto next = std::move(work_.front());
        work_.pop_front();
        next();
        return true;
    }
    size_t waiting() const { return work_.size(); }

  private:
    std::deque<std::function<void()>> work_;
};

// The machine the uninstall model sees.
struct FakeMachine {
    // Running processes by program path; the first pid of each is its application.
    std::map<std::string, std::vector<int32_t>> processes;
    // Programs that ignore the polite quit.
    std::set<std::string> stubborn;
    // Programs that survive even SIGKILL.
    std::set<std::string> unkillable;
    // Programs a kill ends only after this many pauses, as a busy kernel tears a process down.
    std::map<std::string, int> slowToDie;
    std::vector<std::string> signals; // "TERM 100", "KILL 100"

    double clock = 0;
    std::vector<double> pauses;
    // A pid that ends by itself after this many pauses, with the program it runs from.
    std::map<int32_t, std::pair<std::string, int>> endsAfterPauses;

    std::vector<Uninstall::App> listed;
    std::map<std::string, int64_t> sizes;
    std::map<std::string, std::vector<Uninstall::Leftover>> leftovers;
    size_t leftoverSearches = 0;

    struct Run {
        std::string path;
        std::vector<std::string> chosen;
        std::string reason;
        bool deleteNow = false;
        double at = 0;               // the clock when the removal ran
        bool programRunning = false; // whether the program still ran then
    };
    std::vector<Run> runs;
    Uninstall::Result nextResult;
    std::vector<std::vector<Uninstall::Failure>> retries;
    Uninstall::Result nextRetry;
    std::vector<Uninstall::Failure> stored;
    std::vector<std::vector<Uninstall::Failure>> saves;
    std::set<std::string> retryablePaths;

    std::vector<UninstallSuggestion> answers;
    std::vector<WelmoStore::Action> actions;

    class App final : public platform::RunningApp {
      public:
        App(FakeMachine& machine, int32_t pid, std::string path)
            : machine_(machine), pid_(pid), path_(std::move(path)) {}
        int32_t pid() const override { return pid_; }
        bool terminate() override {
            machine_.signals.push_back("TERM " + std::to_string(pid_));
            if (!machine_.stubborn.count(path_)) {
                machine_.end(path_, pid_);
            }
            return true;
        }
        bool forceTerminate() override {
            machine_.signals.push_back("KILL " + std::to_string(pid_));
            machine_.killed(path_, pid_);
            return true;
        }

      private:
        FakeMachine& machine_;
        int32_t pid_;
        std::string path_;
    };

    void end(const std::string& path, int32_t pid) {
        auto& list = processes[path];
        std::erase(list, pid);
    }
    void killed(const std::string& path, int32_t pid) {
        if (unkillable.count(path)) {
            return;
        }
        if (auto slow = slowToDie.find(path); slow != slowToDie.end()) {
            endsAfterPauses.try_emplace(pid, path, slow->second);
            return;
        }
        end(path, pid);
    }
    bool runs_(const std::string& path, int32_t pid) const {
        auto it = processes.find(path);
        return it != processes.end() &&
               std::find(it->second.begin(), it->second.end(), pid) != it->second.end();
    }

    // `background` null runs background work at once.
    UninstallServices services(ManualQueue* background = nullptr) {
        UninstallServices s;
        s.now = [] { return welmo::Date{} + std::chrono::hours(24 * 365 * 56); };
        s.clock = [this] { return clock; };
        s.pause = [this](double seconds) {
            pauses.push_back(seconds);
            clock += seconds;
            for (auto it = endsAfterPauses.begin(); it != endsAfterPauses.end();) {
                if (--it->second.second > 0) {
                    ++it;
                    continue;
                }
                end(it->second.first, it->first);
                it = endsAfterPauses.erase(it);
            }
        };
        if (background) {
            s.background = [background](std::function<void()> work) { background->post(std::move(work)); };
        } else {
            s.background = [](std::function<void()> work) { work(); };
        }
        s.home = [] { return std::string("/home/owner"); };
        s.list = [this](const std::string&) {
            auto apps = listed;
            for (auto& a : apps) {
                a.bytes.reset();
                a.running = processes.count(a.path) && !processes[a.path].empty();
            }
            return apps;
        };
        s.measure = [this](std::vector<Uninstall::App>& apps) {
            for (auto& a : apps) {
                if (auto it = sizes.find(a.path); it != sizes.end()) {
                    a.bytes = it->second;
                }
            }
        };
        s.leftovers = [this](const Uninstall::App& app, const std::vector<Uninstall::App>&,
                             const std::string&) {
            ++leftoverSearches;
            return leftovers[app.path];
        };
        s.runningApps = [this](const std::string& path) {
            std::vector<std::shared_ptr<platform::RunningApp>> apps;
            if (auto it = processes.find(path); it != processes.end() && !it->second.empty()) {
                apps.push_back(std::make_shared<App>(*this, it->second.front(), path));
            }
            return apps;
        };
        s.stillRuns = [this](const platform::RunningApp& app, const std::string& path) {
            return runs_(path, app.pid());
        };
        s.runningPids = [this](const std::string& path) {
            auto it = processes.find(path);
            return it == processes.end() ? std::vector<int32_t>{} : it->second;
        };
        s.kill = [this](int32_t pid, const std::string& path) {
            signals.push_back("KILL " + std::to_string(pid));
            killed(path, pid);
        };
        s.run = [this](const std::string& path, const std::vector<std::string>& chosen,
                       const std::string& reason, bool deleteNow, const std::string&) {
            auto it = processes.find(path);
            runs.push_back(
                {path, chosen, reason, deleteNow, clock, it != processes.end() && !it->second.empty()});
            return nextResult;
        };
        s.retry = [this](const std::vector<Uninstall::Failure>& failures, bool, const std::string&) {
            retries.push_back(failures);
            return nextRetry;
        };
        s.loadFailures = [this] { return stored; };
        s.saveFailures = [this](const std::vector<Uninstall::Failure>& failures) {
            saves.push_back(failures);
            stored = failures;
        };
        s.retryable = [this](const Uninstall::Failure& f) {
            return f.kind != Uninstall::Failure::Kind::protected_ || retryablePaths.count(f.path);
        };
        s.answer = [this](const UninstallSuggestion& r) { answers.push_back(r); };
        s.appendAction = [this](const WelmoStore::Action& a) { actions.push_back(a); };
        return s;
    }
};

inline Uninstall::App app(const std::string& name, std::optional<int64_t> bytes = std::nullopt) {
    Uninstall::App a;
    a.name = name;
    a.path = "/Applications/" + name + ".app";
    a.bundleID = "com.example." + name;
    a.bytes = bytes;
    return a;
}

inline Uninstall::Failure failure(const std::string& path, Uninstall::Failure::Kind kind,
                                  const std::string& appName = "Editor",
                                  const std::string& reason = "denied") {
    return {path, reason, kind, appName};
}

} // namespace welmo::test
