// The action log's decoder, one line at a time as the reader splits the file.
#include "core/store/WelmoStore.hpp"
#include "fuzz/RoundTrip.hpp"

using namespace welmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto all = fuzz::text(data, size);
    while (!all.empty()) {
        auto nl = all.find('\n');
        fuzz::decodeAndRoundTrip<WelmoStore::Action>(all.substr(0, nl));
        all.remove_prefix(nl == std::string_view::npos ? all.size() : nl + 1);
    }
    return 0;
}
