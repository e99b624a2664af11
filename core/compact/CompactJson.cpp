#include "core/compact/CompactJson.hpp"

#include "core/common/Numbers.hpp"
#include "core/monitor/MonitorTexts.hpp"

#include <charconv>
#include <cmath>

namespace Compact {

Value oneDecimal(double value) {
    if (!std::isfinite(value)) {
        return nullptr;
    }
    std::string text = welmo::formatFixed(value, 1);
    double exact = 0;
    std::from_chars(text.data(), text.data() + text.size(), exact);
    return exact == 0 ? 0.0 : exact; // no "-0"
}

Value gb(int64_t bytes) {
    return oneDecimal(double(bytes) / 1073741824.0);
}

Value mb(double bytes) {
    return oneDecimal(bytes / 1048576.0);
}

int64_t wholeMB(uint64_t bytes) {
    return int64_t(bytes / 1048576u);
}

int64_t truncated(double value) {
    return welmo::monitor::whole(value);
}

int64_t rounded(double value) {
    return welmo::monitor::rounded(value);
}

std::string jsonText(const Value& value, bool pretty) {
    try {
        return welmo::json::write(value, {.escapeSlash = false, .pretty = pretty, .nonFiniteAsNull = true});
    } catch (const welmo::json::EncodeError&) {
        return "{}";
    }
}

} // namespace Compact
