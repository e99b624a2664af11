// The decoder of "config.json".
#include "core/monitor/WelmoConfig.hpp"
#include "fuzz/RoundTrip.hpp"

using namespace welmo;

// Hands the raw input, as text, to decodeAndRoundTrip for WelmoConfig, whatever it holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::decodeAndRoundTrip<WelmoConfig>(fuzz::text(data, size));
    return 0;
}
