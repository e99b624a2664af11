/*
 * Lists the push registration's JSON keys, one per member, each under the member's own name.
 */
#include "RemoteCore/RemotePushRegistration.hpp"

#include "core/common/Fields.hpp"

namespace welmo {

WELMO_FIELDS(RemotePushRegistration, WELMO_FIELD(token), WELMO_FIELD(key), WELMO_FIELD(environment),
             WELMO_FIELD(language), WELMO_FIELD(load), WELMO_FIELD(disk), WELMO_FIELD(commands),
             WELMO_FIELD(commandMinutes))

} // namespace welmo
