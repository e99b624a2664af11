// The property-list reader on any bytes: it answers or refuses, and a date it reads is one the
// store can write.
#include "core/common/PropertyList.hpp"

#include "fuzz/RoundTrip.hpp"

namespace {

void checkDates(const welmo::PropertyList& p) {
    if (const auto* d = p.as<welmo::Date>()) {
        if (welmo::parseISO8601(welmo::iso8601(*d)) != welmo::wholeSeconds(*d)) {
            fuzz::broken("a date read from a property list does not write back");
        }
    } else if (const auto* a = p.array()) {
        for (const auto& e : *a) {
            checkDates(e);
        }
    } else if (const auto* m = p.dictionary()) {
        for (const auto& [k, v] : *m) {
            checkDates(v);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (auto p = welmo::parsePropertyList(fuzz::text(data, size))) {
        checkDates(*p);
    }
    return 0;
}
