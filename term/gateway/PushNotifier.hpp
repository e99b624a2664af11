#pragma once
// Push registrations, one per paired phone, in "push.json" of the remote folder, and sealed
// notifications posted to the registered phones through the relay's push address. No state in
// memory but the replaceable transport: every operation reads the file afresh, and every change is
// made under the folder's push lock and written whole, so the gateway, the answers of the relay
// and the application never undo each other's changes.

#include "RemoteCore/PushMessage.hpp"
#include "RemoteCore/RemotePushRegistration.hpp"
#include "core/common/Date.hpp"
#include "core/common/Record.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace welmo::PushNotifier {

// One stored registration.
struct Entry {
    std::string device; // the paired phone's id: base64url of its static public key
    RemotePushRegistration registration;
    welmo::Date updated;
};
WELMO_RECORD(Entry);

// Builds the message for one registration; the flag asks for Russian texts.
using MessageBuilder = std::function<PushMessage(bool ru)>;
// Whether a registration receives the push.
using Filter = std::function<bool(const RemotePushRegistration&)>;

// A request as it goes to the transport.
struct Request {
    std::string url;
    std::string method = "POST";
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::chrono::seconds timeout{20};
};
// What came of one request: the response's status, or none with why no response came.
struct Answer {
    std::optional<int> status;
    std::string failure;
};
// Calls the completion exactly once.
using Transport = std::function<void(const Request&, std::function<void(Answer)>)>;

// The transport every send uses; the initial one posts on threads of its own, trusting the relay as
// its WebSocket addresses do.
Transport transport();
void setTransport(Transport transport);

// The registrations of devices that are still paired, in file order.
std::vector<std::pair<std::string, RemotePushRegistration>> registrations();

// Stores a device's registration at the end of the file, replacing its earlier one; an empty token
// removes it and adds none.
void registerDevice(const RemotePushRegistration& registration, const std::string& device);

// Seals the message for every registration the filter accepts and posts it to the relay, all
// requests in flight together. The completion gets the number answered with 200: at once on the
// caller's thread when there is no target (remote access off, no relay, none accepted), otherwise
// on another thread once every request has ended. A 410 forgets that device's registration. A push
// the relay did not take is logged with why.
void send(std::string kind, Filter filter, MessageBuilder message,
          std::function<void(int sent)> completion = nullptr);

std::vector<Entry> loadEntries();
void saveEntries(const std::vector<Entry>& entries);
// Forgets a device's registration; the file is written even when it had none.
void remove(const std::string& device);

} // namespace welmo::PushNotifier
