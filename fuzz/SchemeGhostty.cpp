// The Ghostty theme reader on any bytes, and the detection that picks a reader for a file.
#include "fuzz/SchemeReader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::checkSchemeReader(welmo::SchemeFormat::ghostty, welmo::SchemeFormats::parseGhostty, data, size);
    return 0;
}
