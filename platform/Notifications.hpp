#pragma once
// The desktop's notices (a title and a text in a bubble, as a finished long command or an output
// trigger posts them). The application puts the desktop's notification service in at start-up;
// until then, and where no service runs, there is none and callers ring the bell instead.

#include "platform/Slot.hpp"

#include <memory>
#include <string>

namespace welmo::platform {

class Notifications {
  public:
    virtual ~Notifications() = default;
    // False when no notification service takes the notice.
    virtual bool post(const std::string& title, const std::string& body) = 0;
};

Slot<Notifications>& notificationsSlot();
inline std::shared_ptr<Notifications> notifications() {
    return notificationsSlot().get();
}

} // namespace welmo::platform
