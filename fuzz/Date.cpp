// The store's date reader: a date it accepts writes back as the same text (a leap second as
// the next minute) and reads again to the same instant.
#include "core/common/Date.hpp"

#include "fuzz/RoundTrip.hpp"

#include <cctype>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto input = fuzz::text(data, size);
    auto date = welmo::parseISO8601(input);
    if (!date) {
        return 0;
    }
    std::string written = welmo::iso8601(*date);
    if (welmo::parseISO8601(written) != *date) {
        fuzz::broken("a date read does not read back after writing");
    }
    std::string upper(input);
    for (char& c : upper) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    if (upper.substr(17, 2) != "60" && written != upper) {
        fuzz::broken("a date read is written as other text");
    }
    return 0;
}
