// Opening a sealed notification with a fixed key. The first byte picks what the rest is: the box's
// text as it comes (which a forger cannot seal), or a message the harness seals itself, so that the
// reader of what is inside sees any bytes. A message it opens is sealed again and opens the same.
#include "RemoteCore/PushBox.hpp"

#include "RemoteCore/NoiseCipherState.hpp"
#include "core/common/Base64.hpp"
#include "fuzz/RoundTrip.hpp"

using namespace welmo;

namespace {

Key32 fixedKey() {
    Key32 key;
    for (size_t i = 0; i < key.size(); ++i) {
        key.bytes[i] = uint8_t(i * 7 + 1);
    }
    return key;
}

// The box's layout with the nonce all zeros: that is the cipher state's first nonce.
std::string sealedByHand(ByteView plain, const Key32& key) {
    NoiseCipherState cipher;
    cipher.installKey(key);
    Bytes box(12, 0);
    auto sealed = cipher.encryptWithAd({}, plain);
    box.insert(box.end(), sealed.begin(), sealed.end());
    return base64Encoded(box);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const Key32 key = fixedKey();
    const ByteView rest(data + 1, size - 1);
    const std::string text =
        (data[0] & 1) ? sealedByHand(rest, key) : std::string(fuzz::text(rest.data(), rest.size()));
    auto message = PushBox::open(text, key.view());
    if (!message) {
        return 0;
    }
    auto box = PushBox::seal(*message, key.view());
    if (!box) {
        fuzz::broken("an opened message cannot be sealed again");
    }
    auto again = PushBox::open(*box, key.view());
    if (!again || *again != *message) {
        fuzz::broken("a message sealed again does not open the same");
    }
    Key32 other = key;
    other.bytes[0] ^= 1;
    if (PushBox::open(*box, other.view())) {
        fuzz::broken("a box opens with another key");
    }
    return 0;
}
