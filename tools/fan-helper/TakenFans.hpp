#pragma once
// The record of the fans the helper took over. It is written to a state file in the helper's
// runtime folder before a fan's first manual write and keeps the fan until it is handed back, so
// that whatever ends the helper (SIGKILL included) the next helper at its start, or the unit's stop
// command, gives each fan back to the control it was found under.

#include "core/common/Record.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace welmo::fanhelper {

struct TakenFan {
    int64_t fan = 0;       // the controller's fan index
    std::string root;      // the hwmon root the files lie beneath
    std::string mode;      // the mode file (pwmN_enable or fanN_manual), below the root
    std::string modeFound; // its value when the fan was taken
    std::string speed;     // the speed file (pwmN, fanN_target or fanN_output)
    // Its value then (never below the fan's floor), written back first when the mode found was
    // manual control: another program's own setting.
    std::optional<std::string> speedFound;
    std::optional<std::string> fullSpeed; // the speed file's value for full speed, when known
};
WELMO_RECORD(TakenFan);

// The state file of the helper that serves `socketPath`: beside it, in its runtime folder.
std::string takenFansFile(const std::string& socketPath);

class TakenFans {
  public:
    // Reads the state file; a missing one holds no fans. A damaged one is kept aside as
    // "<file>.bad" (and said in the log), since what it held can no longer be known.
    explicit TakenFans(std::string path, std::function<void(const std::string&)> log = nullptr);

    const TakenFan* find(int64_t fan) const;
    bool any() const { return !fans_.empty(); }
    size_t count() const { return fans_.size(); }

    // Records the fan and writes the file; false, with nothing recorded, when the file cannot be
    // written: a fan is never taken that a later helper could not give back.
    bool take(TakenFan fan);
    // Gives one fan back as it was found: the speed found when that was manual control, then the
    // mode found; done, it leaves the record. When the mode cannot be written the fan runs at full
    // speed and stays recorded, to be tried again.
    bool handBack(int64_t fan);
    // Every recorded fan; true when none is left.
    bool handBackAll();

  private:
    bool save();

    std::string path_;
    std::function<void(const std::string&)> log_;
    std::vector<TakenFan> fans_;
};

} // namespace welmo::fanhelper
