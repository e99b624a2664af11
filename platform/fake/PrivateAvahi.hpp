#pragma once
// A real Avahi daemon for tests, on a D-Bus daemon of the test's own. The Avahi daemon runs in a
// network and mount namespace of its own (loopback only, its own /run), so it neither sees nor
// disturbs a daemon of the machine; services it publishes resolve to 127.0.0.1, which in this
// process is the machine's own loopback. Needs root (for the namespaces). The daemons end with the
// thread that made the object, so a crashed test leaves none behind.
//
// While it runs, DBUS_SYSTEM_BUS_ADDRESS names the private bus, so the Avahi client of this process
// talks to it; the previous value comes back when the object goes. The D-Bus library reads that
// address once per process, so every daemon of a process listens at the same address, one at a time.

#include "platform/fake/TempDir.hpp"

#include <optional>
#include <string>
#include <sys/types.h>

namespace welmo::platform::fake {

class PrivateAvahi {
  public:
    PrivateAvahi();
    ~PrivateAvahi();
    PrivateAvahi(const PrivateAvahi&) = delete;
    PrivateAvahi& operator=(const PrivateAvahi&) = delete;

    // Why this machine cannot run one (not root, a daemon not installed, no namespaces): a test
    // skips with it. Empty when it could try.
    const std::string& skipReason() const { return skipReason_; }
    // Why the daemons did not come up although they could; empty when they run.
    const std::string& error() const { return error_; }
    bool running() const { return skipReason_.empty() && error_.empty(); }

    const std::string& busAddress() const { return busAddress_; }
    // Where this process's private bus listens, whether a daemon runs there or not.
    static std::string processBusAddress();
    // The Avahi daemon ends (clients see it disconnect), its neighbour too; the bus stays.
    void stopAvahi();
    // A second daemon on the same network, as another machine would be: it publishes the static
    // service of `serviceFile` (Avahi's service file format) and nothing else, and has no bus.
    bool startNeighbour(const std::string& serviceFile);
    // What the Avahi daemon printed, for a failing test's message.
    std::string log() const;

  private:
    bool startBus();
    bool startAvahi();
    bool waitForAvahi();

    TempDir dir_;
    std::string skipReason_;
    std::string error_;
    std::string busAddress_;
    std::optional<std::string> previousAddress_;
    pid_t bus_ = -1;
    pid_t avahi_ = -1;
    pid_t neighbour_ = -1;
};

} // namespace welmo::platform::fake
