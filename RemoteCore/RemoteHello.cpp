#include "RemoteCore/RemoteHello.hpp"

namespace welmo {

welmo::Bytes RemoteHello::encoded() const {
    auto text = welmo::json::encode(*this);
    if (!text) {
        return {};
    }
    return welmo::Bytes(text->begin(), text->end());
}

std::optional<RemoteHello> RemoteHello::decode(welmo::ByteView bytes) {
    return welmo::json::decode<RemoteHello>(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void to_json(welmo::json::Value& j, const RemoteHello& h) {
    using welmo::json::put;
    j = welmo::json::Value::object();
    put(j, "name", h.name);
    put(j, "version", h.version);
    put(j, "macID", h.macID);
    put(j, "pairingCode", h.pairingCode);
    put(j, "error", h.error);
}

void from_json(const welmo::json::Value& j, RemoteHello& h) {
    using welmo::json::optional;
    using welmo::json::required;
    h.name = required<std::string>(j, "name");
    h.version = required<int64_t>(j, "version");
    h.macID = optional<std::string>(j, "macID");
    h.pairingCode = optional<std::string>(j, "pairingCode");
    h.error = optional<std::string>(j, "error");
}

} // namespace welmo
