// Version comparison on any two texts: never both newer than each other, never newer than itself,
// and the numbers read are each at most nine digits.
#include "core/apps/VersionComparison.hpp"

#include "fuzz/RoundTrip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view all = fuzz::text(data, size);
    size_t cut = all.find('\0');
    std::string_view a = all.substr(0, cut);
    std::string_view b = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
    if (welmo::AppUpdates::isNewer(a, b) && welmo::AppUpdates::isNewer(b, a)) {
        fuzz::broken("two texts are each newer than the other");
    }
    if (welmo::AppUpdates::isNewer(a, a)) {
        fuzz::broken("a text is newer than itself");
    }
    for (uint32_t n : welmo::AppUpdates::versionNumbers(a)) {
        if (n > 999999999) {
            fuzz::broken("a number of more than nine digits");
        }
    }
    return 0;
}
