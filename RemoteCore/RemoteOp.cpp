/*
 * Gives each remote record its JSON field list and defines how a payload is put into, and taken
 * from, a TermMessage's data text. Integer members go through a strict reader that refuses any
 * JSON number that is not an integer, while other fields use the ordinary field reader. The
 * message and decode templates are defined only here and explicitly instantiated for the records
 * listed at the end, for lists of them and for plain strings, so any other payload type has no
 * definition to link against.
 */
#include "RemoteCore/RemoteOp.hpp"

#include "core/common/Fields.hpp"

#include <charconv>

namespace welmo {

namespace {

// A JSON integer, never a number with a fraction part, even one that is whole ("8.0").
template <class Record, class Member> auto integer(const char* key, Member Record::*member) {
    using Plain = typename json::detail::Unwrapped<Member>::type;
    // Writing uses the ordinary put; only reading is replaced.
    return json::custom<Record>(
        [key, member](json::Value& obj, const Record& r) { json::put(obj, key, r.*member); },
        [key, member](const json::Value& obj, Record& r) {
            auto it = obj.find(key);
            // A null value counts as absent: an optional member becomes empty, while a required
            // one makes the whole decode fail.
            if (it == obj.end() || it->is_null()) {
                if constexpr (json::detail::IsOptional<Member>::value) {
                    r.*member = std::nullopt;
                    return;
                } else {
                    throw json::DecodeError(std::string("missing key ") + key);
                }
            }
            // Rejects 8.0 as well as 8.5 or a string.
            if (!it->is_number_integer()) {
                throw json::DecodeError("expected an integer");
            }
            r.*member = json::get<Plain>(*it);
        });
}

// Self must name the record being listed where this expands, as inside the field lists below; the
// member's name is also its JSON key.
#define WELMO_INTEGER(member) integer(#member, &Self::member)

} // namespace

// Each record's keys are its member names; counts, sizes, health and process ids use the strict
// integer reader, while the double fields accept any number.
WELMO_FIELDS(RemoteApp, WELMO_FIELD(name), WELMO_FIELD(bundleID), WELMO_FIELD(bundlePath), WELMO_INTEGER(pid),
             WELMO_FIELD(cpu), WELMO_INTEGER(memoryMB), WELMO_FIELD(quittable), WELMO_FIELD(ai))

WELMO_FIELDS(RemoteTask, WELMO_INTEGER(pid), WELMO_FIELD(name), WELMO_FIELD(cpu), WELMO_INTEGER(memoryMB))

WELMO_FIELDS(RemoteStatus, WELMO_FIELD(date), WELMO_FIELD(macName), WELMO_FIELD(level), WELMO_FIELD(reasons),
             WELMO_INTEGER(health), WELMO_FIELD(cpu), WELMO_FIELD(freeCores), WELMO_INTEGER(cores),
             WELMO_FIELD(memoryUsed), WELMO_FIELD(memoryTotal), WELMO_FIELD(pressure), WELMO_FIELD(swap),
             WELMO_FIELD(diskFree), WELMO_FIELD(diskTotal), WELMO_FIELD(cpuCelsius), WELMO_FIELD(apps),
             WELMO_FIELD(aiTasks), WELMO_FIELD(reasonsRu))

WELMO_FIELDS(RemoteQuit, WELMO_FIELD(name), WELMO_FIELD(bundlePath), WELMO_FIELD(bundleID),
             WELMO_INTEGER(pid), WELMO_FIELD(force))

WELMO_FIELDS(RemoteStop, WELMO_INTEGER(pid))

WELMO_FIELDS(RemoteResult, WELMO_FIELD(ok), WELMO_FIELD(message), WELMO_FIELD(messageRu))

WELMO_FIELDS(RemoteAction, WELMO_FIELD(date), WELMO_FIELD(actor), WELMO_FIELD(kind), WELMO_FIELD(name),
             WELMO_FIELD(detail))

WELMO_FIELDS(RemoteCleanupItem, WELMO_FIELD(id), WELMO_FIELD(title), WELMO_FIELD(titleRu),
             WELMO_INTEGER(bytes), WELMO_FIELD(after), WELMO_FIELD(afterRu), WELMO_FIELD(recommended),
             WELMO_FIELD(skipped), WELMO_FIELD(skippedRu))

WELMO_FIELDS(RemoteClean, WELMO_FIELD(ids))

WELMO_FIELDS(RemoteCleanResult, WELMO_FIELD(cleaned), WELMO_FIELD(skipped), WELMO_INTEGER(freedBytes),
             WELMO_FIELD(errors))

WELMO_FIELDS(RemoteUpdate, WELMO_FIELD(name), WELMO_FIELD(installed), WELMO_FIELD(available),
             WELMO_FIELD(source), WELMO_FIELD(link))

WELMO_FIELDS(RemoteUpdates, WELMO_FIELD(date), WELMO_FIELD(updates), WELMO_INTEGER(checked),
             WELMO_FIELD(failed))

WELMO_FIELDS(RemoteDisk, WELMO_FIELD(name), WELMO_FIELD(path), WELMO_INTEGER(totalBytes),
             WELMO_INTEGER(freeBytes), WELMO_INTEGER(purgeableBytes), WELMO_FIELD(isStartup))

WELMO_FIELDS(RemoteInstalledApp, WELMO_FIELD(name), WELMO_FIELD(path), WELMO_FIELD(version),
             WELMO_INTEGER(bytes), WELMO_FIELD(running))

WELMO_FIELDS(RemoteUninstall, WELMO_FIELD(path), WELMO_FIELD(quitFirst))

WELMO_FIELDS(ExternalSession, WELMO_FIELD(id), WELMO_FIELD(app), WELMO_FIELD(name), WELMO_FIELD(tty),
             WELMO_FIELD(busy))

WELMO_FIELDS(ExternalInput, WELMO_FIELD(text))

std::string RemoteApp::identity() const {
    // Example: bundlePath "/Applications/X.app" and pid 42 give "/Applications/X.app#42".
    return bundlePath + "#" + std::to_string(pid);
}

std::string RemoteAction::identity() const {
    char buf[64];
    // Fixed notation without a precision gives the shortest text that reads back to the same
    // double; a failed conversion leaves the text empty, so the result would then begin with ".0".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, secondsSince1970(date), std::chars_format::fixed);
    std::string seconds(buf, ec == std::errc() ? end : buf);
    // A whole number gets ".0", so 1733851500 becomes "1733851500.0", while "1733851500.25" is
    // kept as it is.
    if (seconds.find('.') == std::string::npos) {
        seconds += ".0";
    }
    return seconds + "-" + name;
}

namespace RemoteOp {

template <class Payload>
TermMessage message(std::string_view op, const Payload& payload, std::optional<std::string> session) {
    TermMessage m;
    m.op = std::string(op);
    m.session = std::move(session);
    // json::encode yields an optional text; when it fails, data stays absent rather than empty.
    m.data = json::encode(payload);
    return m;
}

template <class Payload> std::optional<Payload> decode(const TermMessage& message) {
    // A message without data decodes to nothing, even for a payload whose fields are all optional.
    if (!message.data) {
        return std::nullopt;
    }
    return json::decode<Payload>(*message.data);
}

TermMessage bare(std::string_view op) {
    TermMessage m;
    m.op = std::string(op);
    return m;
}

TermMessage failure(std::string_view text) {
    // The op is the error constant, the text rides in the error field, and data stays absent.
    TermMessage m = bare(error);
    m.error = std::string(text);
    return m;
}

TermMessage unknown(std::string_view op) {
    // Example: "welmo.foo" gives an error message with the text "unknown op welmo.foo".
    return failure("unknown op " + std::string(op));
}

// Instantiates both templates for a record and for a vector of it, such as std::vector<RemoteApp>
// for an app list.
#define WELMO_PAYLOAD(T)                                                                                     \
    template TermMessage message<T>(std::string_view, const T&, std::optional<std::string>);                 \
    template std::optional<T> decode<T>(const TermMessage&);                                                 \
    template TermMessage message<std::vector<T>>(std::string_view, const std::vector<T>&,                    \
                                                 std::optional<std::string>);                                \
    template std::optional<std::vector<T>> decode<std::vector<T>>(const TermMessage&);

// A payload type must appear here, or be instantiated like the string below, before message or
// decode can be linked for it.
WELMO_PAYLOAD(RemoteApp)
WELMO_PAYLOAD(RemoteTask)
WELMO_PAYLOAD(RemoteStatus)
WELMO_PAYLOAD(RemoteQuit)
WELMO_PAYLOAD(RemoteStop)
WELMO_PAYLOAD(RemoteResult)
WELMO_PAYLOAD(RemoteAction)
WELMO_PAYLOAD(RemoteCleanupItem)
WELMO_PAYLOAD(RemoteClean)
WELMO_PAYLOAD(RemoteCleanResult)
WELMO_PAYLOAD(RemoteUpdate)
WELMO_PAYLOAD(RemoteUpdates)
WELMO_PAYLOAD(RemoteDisk)
WELMO_PAYLOAD(RemoteInstalledApp)
WELMO_PAYLOAD(RemoteUninstall)
WELMO_PAYLOAD(ExternalSession)
WELMO_PAYLOAD(ExternalInput)
WELMO_PAYLOAD(RemotePushRegistration)

// A bare text: what another terminal's tab shows.
template TermMessage message<std::string>(std::string_view, const std::string&, std::optional<std::string>);
template std::optional<std::string> decode<std::string>(const TermMessage&);

} // namespace RemoteOp

} // namespace welmo
