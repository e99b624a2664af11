#pragma once
// The application's client of the privileged fan helper, as the monitor and the process entry use
// it. Fan control arrives with its own subsystem; until then the controller says it is unavailable.

#include "core/monitor/FanInfo.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

class FanController {
  public:
    struct HelperState {
        enum class Kind { unavailable, notInstalled, needsApproval, ready };
        Kind kind = Kind::notInstalled;
        std::string reason; // only for unavailable
        bool operator==(const HelperState&) const = default;
    };

    virtual ~FanController() = default;
    virtual HelperState helper() const = 0;
    // The last failure's description for the owner.
    virtual std::optional<std::string> message() const = 0;
    // Registers the helper daemon, synchronously.
    virtual void registerHelper() = 0;
    // Calls the completion exactly once, on any thread, when the reinstall has finished.
    virtual void reinstall(std::function<void()> completion) = 0;
    // The fans of the latest sample, used when a preset is applied.
    virtual void setLastFans(std::vector<FanInfo> fans) = 0;
    // Hands the fans back to automatic control when a manual preset is on; may block up to 2 s.
    virtual void restoreAutoOnQuit() = 0;
};

// A controller whose helper is unavailable for the given reason and which does nothing.
std::shared_ptr<FanController> makeUnavailableFanController(std::string reason);

// "helper: ready ", "helper: unavailable(\"reason\") message": the state's name, then the message
// (empty when there is none).
std::string helperLine(const FanController& controller);

// A double-quoted literal with quotes, backslashes and control characters escaped as JSON escapes them.
std::string quotedLiteral(const std::string& text);

} // namespace welmo
