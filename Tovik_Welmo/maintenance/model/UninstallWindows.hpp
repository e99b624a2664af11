#pragma once
// How the rest of the application opens the uninstall window: the menu panel and the cleanup
// window with nothing given, the disk-usage window with a program to preselect, the monitor's
// mailbox with an AI tool's request and its periodic offer to retry unfinished removals.

#include "core/apps/UninstallSuggestion.hpp"

#include <optional>
#include <string>

namespace welmo {

class UninstallWindows {
  public:
    virtual ~UninstallWindows() = default;
    // Opens the window (made on first use) or brings it forward and prepares its model: the request
    // replaces the one shown before (which stays pending), the program is selected once listed,
    // and `offerRemaining` words the remembered failures as an offer to retry.
    virtual void show(const std::optional<UninstallSuggestion>& suggestion,
                      const std::optional<std::string>& path, bool offerRemaining) = 0;
    virtual bool visible() const = 0;
    // The request the window holds, pending or answered.
    virtual std::optional<UninstallSuggestion> request() const = 0;
    // The "offerRetry" setting: whether the application may offer a retry by itself.
    virtual bool offerRetry() const = 0;
    // The application is ending: closing the window answers no request.
    virtual void setTerminating() = 0;
};

} // namespace welmo
