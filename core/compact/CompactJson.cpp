#include "core/compact/CompactJson.hpp"

#include "core/common/Numbers.hpp"
#include "core/monitor/CommandLineText.hpp"
#include "core/monitor/MonitorTexts.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace welmo::Compact {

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

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// DEL or a C1 control (U+0080 to U+009F, "\xC2" and one byte) at i in valid UTF-8: its length.
size_t highControlAt(std::string_view s, size_t i) {
    auto c = (unsigned char)s[i];
    if (c == 0x7F) {
        return 1;
    }
    if (c == 0xC2 && i + 1 < s.size() && (unsigned char)s[i + 1] <= 0x9F) {
        return 2;
    }
    return 0;
}

unsigned codePoint(std::string_view s, size_t i, size_t length) {
    return length == 1 ? 0x7F : (unsigned char)s[i + 1];
}

} // namespace

std::string jsonText(const Value& value, bool pretty) {
    std::string text;
    try {
        text = welmo::json::write(value, {.escapeSlash = false, .pretty = pretty, .nonFiniteAsNull = true});
    } catch (const welmo::json::EncodeError&) {
        return "{}";
    }
    // The writer escapes C0 already; DEL and C1 can only stand inside strings, so escaping them in
    // place keeps the text valid. Most texts hold neither: those are the writer's as they stand.
    if (std::none_of(text.begin(), text.end(), [](char c) { return c == '\x7F' || c == '\xC2'; })) {
        return text;
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t n = highControlAt(text, i);
        if (n == 0) {
            out += text[i++];
            continue;
        }
        static const char* hex = "0123456789abcdef";
        unsigned cp = codePoint(text, i, n);
        out += "\\u00";
        out += hex[cp >> 4];
        out += hex[cp & 15];
        i += n;
    }
    return out;
}

std::string terminalText(std::string_view text) {
    std::string valid = welmo::repairUTF8(text);
    std::string out;
    out.reserve(valid.size());
    for (size_t i = 0; i < valid.size();) {
        size_t n = (unsigned char)valid[i] < 0x20 ? 1 : highControlAt(valid, i);
        if (n == 0) {
            out += valid[i++];
            continue;
        }
        out += kReplacement;
        i += n;
    }
    return out;
}

} // namespace welmo::Compact
