#pragma once
// The cleanup window's state: the cleanable items of the last measurement, the owner's ticks, the
// AI request the window shows, and the result of the last cleanup. Measuring and cleaning run on a
// background thread and are published on the main queue; the model itself lives on the main queue
// only and takes no locks.

#include "Tovik_Welmo/shell/model/WayBack.hpp"
#include "core/common/Date.hpp"
#include "core/common/Executor.hpp"
#include "core/disk/CleanupItem.hpp"
#include "core/disk/CleanupSuggestion.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace welmo {

inline constexpr double kCleanupMeasureBudget = 20;

struct CleanupServices {
    // The cleanable items for a freshly loaded configuration and the given consent; blocks.
    std::function<std::vector<Cleanup::Item>(bool userFoldersAllowed)> list;
    // Removes the items with those ids as the owner, logging with the note; blocks.
    std::function<Cleanup::Result(const std::vector<std::string>& ids, const std::string& note)> run;
    std::function<bool()> userFoldersAllowed;
    std::function<void(bool)> setUserFoldersAllowed;
    // Writes the answer into the mailbox and removes the pending request.
    std::function<void(const CleanupSuggestion&)> answer;
    std::function<welmo::Date()> now;
    // Runs work on a background thread.
    std::function<void(std::function<void()>)> background;
    // Asks that work to stop and waits for it; the model's last step.
    std::function<void()> stopBackground;

    // The configuration from the store, the cleanup engine, the store's consent and mailbox, a
    // set of threads the model stops as it goes.
    static CleanupServices application();
};

class CleanupModel {
  public:
    CleanupModel(CleanupServices services, Executor& mainQueue);
    ~CleanupModel();
    CleanupModel(const CleanupModel&) = delete;
    CleanupModel& operator=(const CleanupModel&) = delete;

    const std::vector<Cleanup::Item>& items() const { return items_; }
    const std::set<std::string>& selected() const { return selected_; }
    bool measuring() const { return measuring_; }
    bool running() const { return running_; }
    const std::optional<Cleanup::Result>& result() const { return result_; }
    const std::optional<CleanupSuggestion>& suggestion() const { return suggestion_; }
    bool userFolders() const { return userFolders_; }

    // The sum of the sizes of the ticked items that have one.
    int64_t selectedBytes() const;

    // The checkbox binding: ticking inserts the id, unticking removes it.
    void setSelected(const std::string& id, bool on);
    // The window's show: the request (or none) replaces the one shown without answering it, the
    // last result goes, and the items are measured again.
    void prepare(const std::optional<CleanupSuggestion>& suggestion);
    void measure();
    void clean();
    // Answers a still-pending request with nothing cleaned and lets it go.
    void declinePending();
    void allowUserFolders();
    // Fills the model for a picture: the request's items, else the recommended ones, ticked.
    void preset(std::vector<Cleanup::Item> items, std::optional<CleanupSuggestion> suggestion);

    // Called after every change of a published field.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }
    // Called after each measurement has been applied.
    std::function<void()> onChange = [] {};

  private:
    void changed();
    void apply(std::vector<Cleanup::Item> items);
    void finish(const Cleanup::Result& result, const std::optional<CleanupSuggestion>& pending);

    CleanupServices services_;
    std::vector<Cleanup::Item> items_;
    std::set<std::string> selected_;
    bool measuring_ = false;
    bool running_ = false;
    std::optional<Cleanup::Result> result_;
    std::optional<CleanupSuggestion> suggestion_;
    bool userFolders_ = false;
    // The id of the request the running cleanup answers.
    std::optional<std::string> servedID_;
    std::function<void()> observer_;
    WayBackOwner back_;
};

} // namespace welmo
