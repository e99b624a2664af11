// The pairing link and the pairing JSON on any text: what either takes is written back to the same
// pairing, as a link and as JSON, and the key is always 32 bytes.
#include "RemoteCore/PairingInfo.hpp"

#include "fuzz/RoundTrip.hpp"

using namespace welmo;

namespace {

void checkBothWays(const PairingInfo& info) {
    if (info.key.size() != 32) {
        fuzz::broken("a pairing with a key not 32 bytes long was taken");
    }
    auto fromLink = PairingInfo::parse(info.linkText());
    if (!fromLink || *fromLink != info) {
        fuzz::broken("a pairing does not read back from its link");
    }
    auto json = json::encode(info);
    if (!json) {
        fuzz::broken("a pairing cannot be written as JSON");
    }
    auto fromJson = json::decode<PairingInfo>(*json);
    if (!fromJson || *fromJson != info) {
        fuzz::broken("a pairing does not read back from its JSON");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzz::text(data, size);
    if (auto info = PairingInfo::parse(text)) {
        checkBothWays(*info);
    }
    if (auto info = fuzz::decodeAndRoundTrip<PairingInfo>(text)) {
        checkBothWays(*info);
    }
    return 0;
}
