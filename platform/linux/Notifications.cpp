#include "platform/Notifications.hpp"

namespace welmo::platform {

Slot<Notifications>& notificationsSlot() {
    // The service speaks D-Bus, which only the application links; it fills the slot.
    static auto& slot = *new Slot<Notifications>([] { return std::shared_ptr<Notifications>(); });
    return slot;
}

} // namespace welmo::platform
