// The address reader on any text: whatever it accepts it writes back to an address that reads the
// same, and its query items and path appending never fail on what it took.
#include "core/common/Url.hpp"

#include "fuzz/RoundTrip.hpp"

using namespace welmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzz::text(data, size);
    auto url = Url::parse(text);
    if (!url) {
        return 0;
    }
    auto again = Url::parse(url->text());
    if (!again || *again != *url) {
        fuzz::broken("an address is not written back to the same address");
    }
    auto items = url->queryItems();
    Url rebuilt = *url;
    rebuilt.setQueryItems(items);
    if (!Url::parse(rebuilt.text())) {
        fuzz::broken("an address with its query items written again does not read");
    }
    Url longer = *url;
    longer.appendPath(text);
    if (!Url::parse(longer.text())) {
        fuzz::broken("an address with a path appended does not read");
    }
    return 0;
}
