// The status file's decoder: the whole snapshot as the companion tool reads it.
#include "core/monitor/WelmoSnapshot.hpp"
#include "fuzz/RoundTrip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::decodeAndRoundTrip<WelmoSnapshot>(fuzz::text(data, size));
    return 0;
}
