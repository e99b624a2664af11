// The Warp theme reader on any bytes, and the detection that picks a reader for a file.
#include "fuzz/SchemeReader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::checkSchemeReader(welmo::SchemeFormat::warp, welmo::SchemeFormats::parseWarp, data, size);
    return 0;
}
