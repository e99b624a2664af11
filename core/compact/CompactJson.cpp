#include "core/compact/CompactJson.hpp"

#include "core/common/Numbers.hpp"

#include <charconv>
#include <cmath>
#include <limits>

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
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 itself is out of range, so compare with it rather than with INT64_MAX as a double.
    if (value >= 9223372036854775808.0) {
        return std::numeric_limits<int64_t>::max();
    }
    if (value <= -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return int64_t(value);
}

int64_t rounded(double value) {
    return truncated(welmo::roundHalfAwayFromZero(value));
}

namespace {

struct BadValue {};

// The store writer's string form without its "\/": a "/" never sits inside a multi-byte sequence,
// so the text is escaped piece by piece between slashes.
void appendText(std::string& out, std::string_view s) {
    out += '"';
    size_t start = 0;
    while (true) {
        size_t slash = s.find('/', start);
        std::string piece;
        welmo::json::appendString(piece,
                                  s.substr(start, slash == std::string_view::npos ? slash : slash - start));
        out.append(piece, 1, piece.size() - 2);
        if (slash == std::string_view::npos) {
            break;
        }
        out += '/';
        start = slash + 1;
    }
    out += '"';
}

void newline(std::string& out, bool pretty, int depth) {
    if (pretty) {
        out += '\n';
        out.append(size_t(depth) * 2, ' ');
    }
}

void append(std::string& out, const Value& v, bool pretty, int depth) {
    switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
        out += "null";
        break;
    case Value::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
    case Value::value_t::number_integer:
        out += welmo::formatInteger(v.get<int64_t>());
        break;
    case Value::value_t::number_unsigned: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>());
        out.append(buf, r.ptr);
        break;
    }
    case Value::value_t::number_float: {
        double d = v.get<double>();
        out += std::isfinite(d) ? welmo::formatShortest(d) : "null";
        break;
    }
    case Value::value_t::string:
        appendText(out, v.get_ref<const std::string&>());
        break;
    case Value::value_t::array: {
        if (v.empty()) {
            out += "[]";
            break;
        }
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) {
                out += ',';
            }
            first = false;
            newline(out, pretty, depth + 1);
            append(out, e, pretty, depth + 1);
        }
        newline(out, pretty, depth);
        out += ']';
        break;
    }
    case Value::value_t::object: {
        if (v.empty()) {
            out += "{}";
            break;
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) {
                out += ',';
            }
            first = false;
            newline(out, pretty, depth + 1);
            appendText(out, it.key());
            out += pretty ? " : " : ":";
            append(out, it.value(), pretty, depth + 1);
        }
        newline(out, pretty, depth);
        out += '}';
        break;
    }
    case Value::value_t::binary:
        throw BadValue{};
    }
}

} // namespace

std::string jsonText(const Value& value, bool pretty) {
    std::string out;
    try {
        append(out, value, pretty, 0);
    } catch (const BadValue&) {
        return "{}";
    }
    return out;
}

} // namespace Compact
