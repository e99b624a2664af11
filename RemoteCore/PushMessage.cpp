/*
 * Binds PushMessage's four fields to JSON under their own names.
 */
#include "RemoteCore/PushMessage.hpp"

#include "core/common/Fields.hpp"

namespace welmo {

WELMO_FIELDS(PushMessage, WELMO_FIELD(kind), WELMO_FIELD(title), WELMO_FIELD(body), WELMO_FIELD(session))

} // namespace welmo
