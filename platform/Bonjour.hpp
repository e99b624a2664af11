#pragma once
// Service discovery on the local network (DNS-SD over multicast DNS): advertising the gateway's
// listener and finding another machine's. On Linux it is the Avahi daemon; where no daemon
// answers every call fails with "unavailable".

#include "platform/Slot.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo::platform {

using BonjourTxt = std::map<std::string, std::string>;

// A service instance as a browse reports it; it names a service, not an address.
struct BonjourEndpoint {
    std::string name;
    std::string type;   // "_tovikwelmo._tcp"
    std::string domain; // "local" by default
    int interfaceIndex = -1;
    int protocol = -1; // AF_INET, AF_INET6, or -1 for either
};

struct BonjourResult {
    BonjourEndpoint endpoint;
    // Absent when the instance's TXT record could not be read.
    std::optional<BonjourTxt> txt;
};

// Where a resolved instance listens: a numeric address and a port.
struct BonjourAddress {
    std::string host;
    uint16_t port = 0;
};

// A running advertisement, browse or resolve; it ends when the last copy of the handle goes. That
// waits for a callback of it running on another thread at the moment; dropped inside one of its
// own callbacks, it returns at once.
using BonjourHandle = std::shared_ptr<void>;

struct BonjourStart {
    BonjourHandle handle; // empty when it could not start
    std::string error;    // "unavailable" when no daemon answers, else the daemon's text
};

// Callbacks run on the service's own thread, never inside the call that started them; a caller
// that needs its own thread hops there. None runs after its handle is gone.
class Bonjour {
  public:
    virtual ~Bonjour() = default;

    // Publishes `name` of `type` on `port` in the default domain with `txt`. `failed` is called
    // when the advertisement is lost later (daemon gone, name conflict that could not be settled).
    virtual BonjourStart advertise(const std::string& name, const std::string& type, uint16_t port,
                                   const BonjourTxt& txt,
                                   std::function<void(const std::string& error)> failed) = 0;

    // Follows the instances of `type` in the default domain; `changed` gets the whole current
    // list each time it changes (an instance appears only once its TXT record was read).
    virtual BonjourStart browse(const std::string& type,
                                std::function<void(const std::vector<BonjourResult>&)> changed,
                                std::function<void(const std::string& error)> failed) = 0;

    // Finds the address of one instance; `done` is called once, with nothing and an error text
    // when it could not be resolved.
    virtual BonjourStart
    resolve(const BonjourEndpoint& endpoint,
            std::function<void(std::optional<BonjourAddress>, const std::string& error)> done) = 0;
};

// The process-wide instance: the Avahi one unless a test put another in the slot.
Slot<Bonjour>& bonjourSlot();
inline std::shared_ptr<Bonjour> bonjour() {
    return bonjourSlot().get();
}

std::shared_ptr<Bonjour> makeLinuxBonjour();
// The same over another build of the Avahi client library (a file name for dlopen).
std::shared_ptr<Bonjour> makeLinuxBonjour(const std::string& library);

} // namespace welmo::platform
