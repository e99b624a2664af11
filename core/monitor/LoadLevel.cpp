/*
 * Converts LoadLevel to and from its raw JSON text through one table whose order is also the rank.
 */
#include "core/monitor/LoadLevel.hpp"

#include "core/common/Fields.hpp"

namespace welmo {

namespace {
// In rank order.
constexpr json::RawValue<LoadLevel> kLevels[] = {
    {LoadLevel::ok, "ok"},
    {LoadLevel::busy, "busy"},
    {LoadLevel::overloaded, "overloaded"},
    {LoadLevel::critical, "critical"},
};
} // namespace

// The level's index in the table, ok 0 up to critical 3; a value outside the table gives 0.
int rank(LoadLevel level) {
    for (size_t i = 0; i < std::size(kLevels); ++i) {
        if (kLevels[i].value == level) {
            return int(i);
        }
    }
    return 0;
}

const char* rawValue(LoadLevel level) {
    return json::rawOf(kLevels, level).value_or("ok").data();
}

std::optional<LoadLevel> loadLevelFromRaw(std::string_view raw) {
    return json::fromRaw(kLevels, raw);
}

WELMO_RAW_VALUES(LoadLevel, kLevels, "unknown load level")

} // namespace welmo
