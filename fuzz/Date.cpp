// The store's date readers: a date read from text writes back as the same text (a leap second as
// the next minute) and reads again to the same instant; eight bytes taken as a count of seconds
// give a date the store can write, or nothing; two dates read have an age either way round.
#include "core/common/Date.hpp"

#include "fuzz/RoundTrip.hpp"

#include <cctype>
#include <cstring>
#include <string>

namespace {

void fromSeconds(const uint8_t* data) {
    double seconds = 0;
    std::memcpy(&seconds, data, sizeof seconds);
    if (auto date = welmo::dateFromSeconds(seconds)) {
        if (welmo::parseISO8601(welmo::iso8601(*date)) != welmo::wholeSeconds(*date)) {
            fuzz::broken("a date made from seconds does not write back");
        }
    }
}

void between(std::string_view first, std::string_view second) {
    auto a = welmo::parseISO8601(first);
    auto b = welmo::parseISO8601(second);
    if (a && b) {
        double forth = welmo::secondsBetween(*a, *b);
        double back = welmo::secondsBetween(*b, *a);
        if (forth != -back || (forth < 0) != (*b < *a)) {
            fuzz::broken("the age between two dates is not antisymmetric");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == sizeof(double)) {
        fromSeconds(data);
    }
    auto input = fuzz::text(data, size);
    if (size == 40) {
        between(input.substr(0, 20), input.substr(20));
    }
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
