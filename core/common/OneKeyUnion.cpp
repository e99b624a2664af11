/*
 * Builds the one-key union shape and finds which single listed case key an object holds, failing
 * through detail::fail when none or several are present.
 */
#include "core/common/OneKeyUnion.hpp"

namespace welmo::json {

Value oneKey(std::string_view key, Value inner) {
    Value j = Value::object();
    j[std::string(key)] = std::move(inner);
    return j;
}

size_t oneKeyIndex(const Value& obj, const std::string_view* keys, size_t count) {
    size_t found = count;
    for (size_t i = 0; i < count; ++i) {
        if (obj.contains(keys[i])) {
            // A second listed key resets `found` to `count`, so several keys fail exactly as none
            // do.
            if (found != count) {
                found = count;
                break;
            }
            found = i;
        }
    }
    if (found == count) {
        detail::fail("Invalid number of keys found, expected one.");
    }
    return found;
}

} // namespace welmo::json
