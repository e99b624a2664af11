/*
 * Holds the number helpers and the JSON text output used by the compact summaries. Numbers are
 * rounded to one decimal, and non-finite ones become null. Whole documents are written by the JSON
 * writer (jsonText) or built piece by piece with TextObject and TextArray (textOf). Both results
 * then have DEL and C1 controls escaped. terminalText makes text fit for a terminal by replacing
 * those controls and C0 controls.
 */
#include "core/compact/CompactJson.hpp"

#include "core/common/Numbers.hpp"
#include "core/monitor/CommandLineText.hpp"
#include "core/monitor/MonitorTexts.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace welmo::Compact {

// The value is rounded through its one-decimal text and read back, so the JSON number is exactly
// the printed one. Both -0.04 and -0.0 come back as 0.0, and NaN or infinity become null.
Value oneDecimal(double value) {
    if (!std::isfinite(value)) {
        return nullptr;
    }
    std::string text = welmo::formatFixed(value, 1);
    double exact = 0;
    std::from_chars(text.data(), text.data() + text.size(), exact);
    return exact == 0 ? 0.0 : exact; // no "-0"
}

// Divides by 2^30, so 1610612736 bytes gives 1.5.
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

// In UTF-8, "\xC2" plus a byte 0x80..0xBF encodes U+0080..U+00BF, so the second byte is the code
// point itself. "\xC2\x85" gives 0x85.
unsigned codePoint(std::string_view s, size_t i, size_t length) {
    return length == 1 ? 0x7F : (unsigned char)s[i + 1];
}

constexpr welmo::json::WriteStyle kCompact{.escapeSlash = false, .pretty = false, .nonFiniteAsNull = true};

// The writer escapes C0 already; DEL and C1 can only stand inside strings, so escaping them in
// place keeps the text valid. Most texts hold neither: those are the writer's as they stand.
std::string withHighControlsEscaped(std::string text) {
    // The fast path only tests whether the bytes occur anywhere. "\xC2" also leads ordinary
    // characters such as U+00A0, so the slow loop may run and copy the text unchanged.
    if (!std::memchr(text.data(), 0x7F, text.size()) && !std::memchr(text.data(), 0xC2, text.size())) {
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

} // namespace

std::string jsonText(const Value& value, bool pretty) {
    std::string text;
    try {
        // Slashes stay unescaped and non-finite numbers become null. An encode error gives "{}"
        // instead of an exception.
        text = welmo::json::write(value, {.escapeSlash = false, .pretty = pretty, .nonFiniteAsNull = true});
    } catch (const welmo::json::EncodeError&) {
        return "{}";
    }
    return withHighControlsEscaped(std::move(text));
}

namespace detail {

// Scalars go through the typed overloads below. Arrays and objects are written whole by the JSON
// writer in compact style.
void appendCompact(std::string& out, const Value& value) {
    switch (value.type()) {
    case Value::value_t::null:
        out += "null";
        break;
    case Value::value_t::boolean:
        appendCompact(out, value.get<bool>());
        break;
    case Value::value_t::number_integer:
        appendCompact(out, value.get<int64_t>());
        break;
    case Value::value_t::number_unsigned:
        appendCompact(out, value.get<uint64_t>());
        break;
    case Value::value_t::number_float:
        appendCompact(out, value.get<double>());
        break;
    case Value::value_t::string:
        appendCompact(out, std::string_view(value.get_ref<const std::string&>()));
        break;
    default:
        out += welmo::json::write(value, kCompact);
    }
}

void appendCompact(std::string& out, bool value) {
    out += value ? "true" : "false";
}

void appendCompact(std::string& out, int64_t value) {
    welmo::json::detail::appendInteger(out, value);
}

void appendCompact(std::string& out, uint64_t value) {
    welmo::json::detail::appendUnsigned(out, value);
}

void appendCompact(std::string& out, double value) {
    if (std::isfinite(value)) {
        welmo::json::detail::appendDouble(out, value);
    } else {
        out += "null";
    }
}

void appendCompact(std::string& out, std::string_view text) {
    welmo::json::appendString(out, text, false);
}

void appendCompact(std::string& out, const std::vector<std::string>& texts) {
    out += '[';
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        welmo::json::appendString(out, texts[i], false);
    }
    out += ']';
}

} // namespace detail

// A key already present returns its existing slot, so a second assignment to it replaces the
// first. A new key is appended with empty text.
TextObject::Slot TextObject::operator[](std::string_view key) {
    for (auto& m : members_) {
        if (m.key == key) {
            return Slot(m.text);
        }
    }
    if (members_.empty()) {
        members_.reserve(16);
    }
    return Slot(members_.emplace_back(Member{key, {}}).text);
}

// This is an insertion sort over pointers. Each member moves left past every key greater than its
// own, so the output order does not depend on the order of assignment.
void TextObject::appendTo(std::string& out) const {
    // The members in the byte order of their keys; a map holds a few tens at most.
    std::vector<const Member*> sorted;
    sorted.reserve(members_.size());
    for (const auto& m : members_) {
        auto at = sorted.end();
        while (at != sorted.begin() && m.key < (*(at - 1))->key) {
            --at;
        }
        sorted.insert(at, &m);
    }
    out += '{';
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        welmo::json::appendString(out, sorted[i]->key, false);
        out += ':';
        out += sorted[i]->text;
    }
    out += '}';
}

// text_ holds the opening "[" and the elements written so far without the closing bracket. An
// array that was never given an element is written as "[]".
void TextArray::appendTo(std::string& out) const {
    if (text_.empty()) {
        out += "[]";
        return;
    }
    out += text_;
    out += ']';
}

std::string textOf(const TextObject& object) {
    std::string text;
    text.reserve(4096); // a status with its ten heaviest processes, in one piece
    object.appendTo(text);
    // The high-control pass runs on the whole assembled object, the same as in jsonText.
    return withHighControlsEscaped(std::move(text));
}

// After repairUTF8, every C0 byte (tab and newline included), DEL and each C1 control becomes one
// kReplacement, so nothing in the result can steer a terminal.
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
