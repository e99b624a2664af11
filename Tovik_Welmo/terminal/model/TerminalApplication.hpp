#pragma once
// The terminal client and the session-host keeper as the running application has them: the host
// socket in the store, the companion tool beside the application's executable, the connection read
// on a thread of its own, the keeper's blocking work on a queue of its own.

#include "Tovik_Welmo/schemes/model/TerminalProfiles.hpp"
#include "Tovik_Welmo/terminal/model/TermHostKeeper.hpp"
#include "Tovik_Welmo/terminal/model/Terminals.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

// The companion tool "tovwelmo" in the folder of this process's executable, when it is there and
// executable.
std::optional<std::string> companionToolPath();

// The client reads its profiles and schemes from the store, which must outlive it.
TerminalsEnvironment applicationTerminalsEnvironment(Scheduler& mainQueue,
                                                     std::shared_ptr<TerminalWindowFactory> windows,
                                                     const TerminalProfiles& profiles);

// The panes of the client's windows as the profile store sees them, to re-apply a changed
// profile; none once the client is gone. Each call's list is valid until the next call.
std::function<std::vector<ProfiledPane*>()> profiledPanes(std::weak_ptr<Terminals> terminals);

TermHostKeeperServices applicationKeeperServices(std::weak_ptr<Terminals> terminals, Executor& mainQueue,
                                                 Executor& background);

} // namespace welmo
