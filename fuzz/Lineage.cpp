// The decoder of "lineage.json".
#include "core/store/WelmoStore.hpp"
#include "fuzz/RoundTrip.hpp"

using namespace welmo;

// Hands the raw input, as text, to decodeAndRoundTrip for WelmoStore::Lineage, whatever it holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::decodeAndRoundTrip<WelmoStore::Lineage>(fuzz::text(data, size));
    return 0;
}
