#pragma once
// How the rest of the application opens the updates window: the services menu's "Обновления
// программ…" and the update banner's button. Every opening starts a check unless one runs.

#include "Tovik_Welmo/maintenance/model/SelfUpdater.hpp"

namespace welmo {

class UpdatesWindows {
  public:
    virtual ~UpdatesWindows() = default;
    virtual void show() = 0;
    // The application's one self-updater, which the update banner watches.
    virtual SelfUpdater& selfUpdater() = 0;
};

} // namespace welmo
