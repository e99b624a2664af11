// The reader of the status command's memory of process starts.
#include "platform/linux/ProcessStarts.hpp"

#include "fuzz/RoundTrip.hpp"

using namespace welmo::platform::linuxfs;

// Decodes the input against one fixed boot identifier. Anything accepted must encode and decode
// back to an equal value under that same identifier.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr std::string_view kBoot = "0f4a8c1e-2b7d-4e59-9a31-6c0d5e7f8a92";
    auto starts = decodeProcessStarts(fuzz::text(data, size), kBoot);
    // Refused input ends the run without a failure.
    if (!starts) {
        return 0;
    }
    auto once = encodeProcessStarts(kBoot, *starts);
    auto again = decodeProcessStarts(once, kBoot);
    if (!again || *again != *starts) {
        fuzz::broken("a memory read back differs from the one written");
    }
    return 0;
}
