// The status file's decoder and range check: the whole snapshot as the companion tool reads it.
#include "core/store/StatusFile.hpp"

#include "fuzz/RoundTrip.hpp"

using namespace welmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (auto snapshot = fuzz::decodeAndRoundTrip<WelmoSnapshot>(fuzz::text(data, size))) {
        WelmoStore::withinRanges(*snapshot);
    }
    return 0;
}
