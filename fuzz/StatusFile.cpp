// The status file's decoder and range check: the whole snapshot as the companion tool reads it. The
// quick reader, which the store tries first, gives the tree's record or nothing.
#include "core/store/StatusFile.hpp"

#include "fuzz/RoundTrip.hpp"

using namespace welmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto bytes = fuzz::text(data, size);
    auto snapshot = fuzz::decodeAndRoundTrip<WelmoSnapshot>(bytes);
    if (auto quick = json::quickDecode<WelmoSnapshot>(bytes)) {
        if (!snapshot) {
            fuzz::broken("the quick reader took what the tree refuses");
        }
        if (json::encode(*quick) != json::encode(*snapshot)) {
            fuzz::broken("the quick reader and the tree gave different snapshots");
        }
    }
    if (snapshot) {
        WelmoStore::withinRanges(*snapshot);
    }
    return 0;
}
