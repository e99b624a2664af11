// The remote operations' payloads on any data text: for each record a control message may carry,
// a payload that reads is written into a message again and reads back the same.
#include "RemoteCore/RemoteOp.hpp"

#include "fuzz/RoundTrip.hpp"

#include <vector>

using namespace welmo;

namespace {

template <class Payload> void roundTrip(const TermMessage& message) {
    auto payload = RemoteOp::decode<Payload>(message);
    if (!payload) {
        return;
    }
    auto written = RemoteOp::message(message.op, *payload);
    if (!written.data) {
        fuzz::broken("a payload that was read cannot be written");
    }
    auto again = RemoteOp::decode<Payload>(written);
    if (!again || !(*again == *payload)) {
        fuzz::broken("a payload does not read back the same");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzz::text(data, size);
    // The data text alone, and the bytes as a whole control message.
    TermMessage message;
    message.op = std::string(RemoteOp::status);
    message.data = std::string(text);
    std::vector<TermMessage> messages{message};
    if (auto whole = decodeMessage(text)) {
        messages.push_back(*whole);
    }
    for (const auto& m : messages) {
        roundTrip<RemoteStatus>(m);
        roundTrip<RemoteQuit>(m);
        roundTrip<RemoteStop>(m);
        roundTrip<RemoteResult>(m);
        roundTrip<std::vector<RemoteAction>>(m);
        roundTrip<std::vector<RemoteCleanupItem>>(m);
        roundTrip<RemoteClean>(m);
        roundTrip<RemoteCleanResult>(m);
        roundTrip<RemoteUpdates>(m);
        roundTrip<std::vector<RemoteDisk>>(m);
        roundTrip<std::vector<RemoteInstalledApp>>(m);
        roundTrip<RemoteUninstall>(m);
        roundTrip<std::vector<ExternalSession>>(m);
        roundTrip<ExternalInput>(m);
        roundTrip<RemotePushRegistration>(m);
    }
    return 0;
}
