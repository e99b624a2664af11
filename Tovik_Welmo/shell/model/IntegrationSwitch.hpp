#pragma once
// The AI connection section's switch: it reads the integration state in the background, connects
// when Claude Code is not fully connected and disconnects when it is, one change at a time, and
// logs each change.

#include "Tovik_Welmo/shell/model/WayBack.hpp"
#include "core/ai/Integration.hpp"
#include "core/common/Executor.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

struct IntegrationServices {
    std::function<Integration::IntegrationStatus()> status;
    std::function<std::vector<std::string>(const std::string& tool)> connect;
    std::function<std::vector<std::string>()> disconnect;
    // The action-log entry of a change: actor "owner", "connect" or "disconnect", name "Claude".
    std::function<void(bool connected, const std::vector<std::string>& lines)> logChange;
    std::function<void(std::function<void()>)> background;
    // Asks that work to stop and waits for it; the switch's last step.
    std::function<void()> stopBackground;

    static IntegrationServices application();
};

class IntegrationSwitch {
  public:
    // `changed` runs on the main queue after each published change.
    IntegrationSwitch(IntegrationServices services, Executor& mainQueue,
                      std::optional<std::string> embeddedCLI, std::function<void()> changed);
    // Waits for a reading or a change under way: a change is carried through and logged.
    ~IntegrationSwitch();
    IntegrationSwitch(const IntegrationSwitch&) = delete;
    IntegrationSwitch& operator=(const IntegrationSwitch&) = delete;

    void refresh();
    // Nothing without the companion tool, and nothing while a change runs.
    void toggle();

    // None until the first reading has answered.
    const std::optional<Integration::IntegrationStatus>& status() const { return status_; }
    bool connecting() const { return connecting_; }

  private:
    IntegrationServices services_;
    std::optional<std::string> embeddedCLI_;
    std::function<void()> changed_;
    std::optional<Integration::IntegrationStatus> status_;
    bool connecting_ = false;
    WayBackOwner back_;
};

} // namespace welmo
