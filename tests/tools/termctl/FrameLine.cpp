/*
 * Text forms of frames. escaped writes bytes as printable ASCII, unescaped reads that form back,
 * and frameLine joins a frame's kind, session and data with spaces. unescaped accepts every escape
 * that escaped emits, so escaped text always reads back to the same bytes.
 */
#include "FrameLine.hpp"

#include <algorithm>
#include <charconv>

namespace welmo::termctl {

std::string escaped(std::string_view bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case 0x1b:
            out += "\\e";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Other control bytes, DEL and every byte from 0x80 up become two lowercase hex
            // digits: 0x7f is "\x7f" and 0xc3 is "\xc3".
            if (c < 0x20 || c >= 0x7f) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash at the very end is a broken escape.
        if (++i >= text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 'e':
            out += '\x1b';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            unsigned value = 0;
            const char* digits = text.data() + i + 1;
            // The end is capped two characters past the x, and exactly two hex digits must be
            // read. "\x4" or "\x4g" is refused, and upper-case digits are also accepted.
            const char* end = text.data() + std::min(text.size(), i + 3);
            auto [at, ec] = std::from_chars(digits, end, value, 16);
            if (ec != std::errc() || at != digits + 2) {
                return std::nullopt;
            }
            out += char(value);
            // Skips the two digits; the loop's ++i then moves past the second one.
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::string frameLine(const TermFrame& frame) {
    using Kind = TermFrame::Kind;
    if (frame.kind == Kind::control) {
        // A message that cannot be encoded prints as "{}".
        return "control " + encodeMessage(frame.message).value_or("{}");
    }
    std::string kind = frame.kind == Kind::input ? "input " : "output ";
    std::string_view data(reinterpret_cast<const char*>(frame.bytes.data()), frame.bytes.size());
    return kind + escaped(frame.session) + " " + escaped(data);
}

} // namespace welmo::termctl
