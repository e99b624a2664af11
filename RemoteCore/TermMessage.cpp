/*
 * Declares which members of the two terminal records form their JSON form and passes encoding and
 * decoding to the shared JSON coder.
 */
#include "RemoteCore/TermMessage.hpp"

#include "core/common/Fields.hpp"

namespace welmo {

// Every member of each record is listed, so each one takes part in the JSON form.
WELMO_FIELDS(TermSessionInfo, WELMO_FIELD(id), WELMO_FIELD(title), WELMO_FIELD(cwd), WELMO_FIELD(pid),
             WELMO_FIELD(created), WELMO_FIELD(cols), WELMO_FIELD(rows), WELMO_FIELD(clients),
             WELMO_FIELD(foreground))

WELMO_FIELDS(TermMessage, WELMO_FIELD(op), WELMO_FIELD(session), WELMO_FIELD(cols), WELMO_FIELD(rows),
             WELMO_FIELD(cwd), WELMO_FIELD(command), WELMO_FIELD(title), WELMO_FIELD(client),
             WELMO_FIELD(version), WELMO_FIELD(sessions), WELMO_FIELD(exitCode), WELMO_FIELD(error),
             WELMO_FIELD(data))

std::optional<std::string> encodeMessage(const TermMessage& message) {
    return json::encode(message);
}

std::optional<TermMessage> decodeMessage(std::string_view text) {
    return json::decode<TermMessage>(text);
}

} // namespace welmo
