#pragma once

#include "platform/Notifications.hpp"

#include <string>
#include <utility>
#include <vector>

namespace welmo::platform::fake {

// Takes every notice (or none, with `available` false) and keeps them.
class FakeNotifications final : public Notifications {
  public:
    bool post(const std::string& title, const std::string& body) override {
        if (!available) {
            return false;
        }
        posted.emplace_back(title, body);
        return true;
    }
    bool available = true;
    std::vector<std::pair<std::string, std::string>> posted;
};

} // namespace welmo::platform::fake
