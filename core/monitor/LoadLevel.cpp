#include "core/monitor/LoadLevel.hpp"

namespace welmo {

namespace {
struct Entry {
    LoadLevel level;
    const char* raw;
    int rank;
};
constexpr Entry kLevels[] = {
    {LoadLevel::ok, "ok", 0},
    {LoadLevel::busy, "busy", 1},
    {LoadLevel::overloaded, "overloaded", 2},
    {LoadLevel::critical, "critical", 3},
};
} // namespace

int rank(LoadLevel level) {
    for (const auto& e : kLevels) {
        if (e.level == level) {
            return e.rank;
        }
    }
    return 0;
}

const char* rawValue(LoadLevel level) {
    for (const auto& e : kLevels) {
        if (e.level == level) {
            return e.raw;
        }
    }
    return "ok";
}

std::optional<LoadLevel> loadLevelFromRaw(std::string_view raw) {
    for (const auto& e : kLevels) {
        if (raw == e.raw) {
            return e.level;
        }
    }
    return std::nullopt;
}

void to_json(welmo::json::Value& j, LoadLevel level) {
    j = welmo::rawValue(level);
}

void from_json(const welmo::json::Value& j, LoadLevel& level) {
    auto parsed = welmo::loadLevelFromRaw(welmo::json::get<std::string>(j));
    if (!parsed) {
        welmo::json::detail::fail("unknown load level");
    }
    level = *parsed;
}

} // namespace welmo
