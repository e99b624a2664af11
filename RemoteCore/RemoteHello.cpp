/*
 * Converts a hello to JSON bytes and back through the field list at the end, which names all five
 * members under their own names.
 */
#include "RemoteCore/RemoteHello.hpp"

#include "core/common/Fields.hpp"

namespace welmo {

welmo::Bytes RemoteHello::encoded() const {
    auto text = welmo::json::encode(*this);
    if (!text) {
        return {};
    }
    return welmo::Bytes(text->begin(), text->end());
}

// The bytes are viewed as text in place, without a copy, and handed to the JSON decoder.
std::optional<RemoteHello> RemoteHello::decode(welmo::ByteView bytes) {
    return welmo::json::decode<RemoteHello>(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

WELMO_FIELDS(RemoteHello, WELMO_FIELD(name), WELMO_FIELD(version), WELMO_FIELD(macID),
             WELMO_FIELD(pairingCode), WELMO_FIELD(error))

} // namespace welmo
