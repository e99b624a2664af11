#pragma once
// The application's connection to the fan helper: a Unix socket opened on the first call, whose
// server must belong to root (or to a user the endpoint names). Replies and errors arrive on the
// connection's reader thread; callers move them where they belong.

#include "core/fan/FanHelperProtocol.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace welmo {

class FanHelperConnection {
  public:
    virtual ~FanHelperConnection() = default;
    // The helper's calls. A call that cannot be made or answered tells `errorHandler` why, once,
    // and gets no reply.
    virtual std::shared_ptr<FanHelperProtocol>
    remoteObjectProxy(std::function<void(std::string)> errorHandler) = 0;
    // Told once when the connection ends: refused, dropped by the helper, or invalidated here.
    virtual void setInvalidationHandler(std::function<void()> handler) = 0;
    // Ends the connection; calls still waiting get neither reply nor error.
    virtual void invalidate() = 0;
};

struct FanHelperEndpoint {
    std::string socketPath;
    std::vector<uid_t> serverUsers; // the users whose server is believed
    std::chrono::milliseconds sendTimeout{2000};
};

// The helper's system socket, served by root. A test setting TOVIK_WELMO_FAN_SOCKET points the
// application at a helper it runs itself; a server of the application's own user is then believed
// too, as it could do nothing the application could not.
FanHelperEndpoint defaultFanHelperEndpoint();

std::shared_ptr<FanHelperConnection> openFanHelperConnection(const FanHelperEndpoint& endpoint);

// One call made and waited for on the caller's thread: `call` gets the helper's proxy and a `done`
// to run from its reply handler.
struct WaitedCall {
    enum class Outcome { replied, failed, timedOut };
    Outcome outcome = Outcome::timedOut;
    std::string error; // when failed
};
WaitedCall
waitForCall(FanHelperConnection& connection, std::chrono::milliseconds limit,
            const std::function<void(FanHelperProtocol& helper, std::function<void()> done)>& call);

} // namespace welmo
