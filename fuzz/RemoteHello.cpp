// The hello each side reads inside the handshake, on any bytes: whatever it takes it writes back to
// the same hello.
#include "RemoteCore/RemoteHello.hpp"

#include "fuzz/RoundTrip.hpp"

using namespace welmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto hello = RemoteHello::decode(ByteView(data, size));
    if (!hello) {
        return 0;
    }
    auto bytes = hello->encoded();
    if (bytes.empty()) {
        fuzz::broken("a hello that was read cannot be written");
    }
    auto again = RemoteHello::decode(bytes);
    if (!again || *again != *hello) {
        fuzz::broken("a hello does not read back as the same hello");
    }
    return 0;
}
