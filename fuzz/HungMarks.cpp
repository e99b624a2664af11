// The decoder of "hung-v2.json".
#include "core/monitor/HungMarks.hpp"

#include "fuzz/RoundTrip.hpp"

using namespace welmo;

// Hands the raw input, as text, to decodeAndRoundTrip for HungMarks::Marks, whatever it holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::decodeAndRoundTrip<HungMarks::Marks>(fuzz::text(data, size));
    return 0;
}
