#pragma once
// A strict walk over JSON text for the quick reader (json::quickDecode), which takes a record
// straight from its text without building the tree. It accepts a subset of what json::parse accepts:
// no surrogate escapes (pairs included), nesting within kSkipDepth, the rest exactly. Where it
// refuses, the reader hands the text to json::parse, which has the last word; so only its acceptance
// must never be wider.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace welmo::json {

// Values nested deeper than this inside a skipped value are left to the full parser.
inline constexpr int kSkipDepth = 64;

// The bytes a string holds as they are: printable ASCII but the quote and the backslash.
inline constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) {
        plain[size_t(c)] = c != '"' && c != '\\';
    }
    return plain;
}();

// The end of the run of plain bytes (as kPlain, and with `slash` also not '/') from `p`: the first
// other byte, or `end`.
inline const char* plainRunEnd(const char* p, const char* end, bool slash = false) {
    while (p != end && kPlain[static_cast<unsigned char>(*p)] && !(slash && *p == '/')) {
        ++p;
    }
    return p;
}

class Scanner {
  public:
    explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    const char* at() const { return p_; }
    bool atEnd() const { return p_ == end_; }

    void space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }
    // The next byte after white space is `c`, taken.
    bool take(char c) {
        space();
        if (p_ != end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        space();
        return p_ != end_ && *p_ == c;
    }

    // A string; `plain` gets its bytes when it holds no escape.
    bool string(std::string_view* plain = nullptr, bool* escaped = nullptr) {
        if (!take('"')) {
            return false;
        }
        const char* start = p_;
        bool hadEscape = false;
        while (p_ != end_) {
            // Most bytes of a long text: taken in a tight loop.
            p_ = plainRunEnd(p_, end_);
            if (p_ == end_) {
                break;
            }
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                if (plain) {
                    *plain = std::string_view(start, size_t(p_ - start));
                }
                if (escaped) {
                    *escaped = hadEscape;
                }
                ++p_;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                hadEscape = true;
                if (!escape()) {
                    return false;
                }
            } else if (c >= 0x80) {
                if (!utf8()) {
                    return false;
                }
            } else {
                ++p_;
            }
        }
        return false;
    }

    // A number in the strict JSON form; `integral` when it has neither fraction nor exponent.
    bool number(std::string_view& text, bool& integral) {
        space();
        const char* start = p_;
        if (p_ != end_ && *p_ == '-') {
            ++p_;
        }
        if (p_ == end_) {
            return false;
        }
        if (*p_ == '0') {
            ++p_;
        } else if (!digits()) {
            return false;
        }
        integral = true;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            integral = false;
            if (!digits()) {
                return false;
            }
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            integral = false;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
                ++p_;
            }
            if (!digits()) {
                return false;
            }
        }
        text = std::string_view(start, size_t(p_ - start));
        return true;
    }

    bool word(std::string_view w) {
        space();
        if (size_t(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) {
            return false;
        }
        p_ += w.size();
        return true;
    }

    // Any value, checked as strictly as the rest.
    bool skipValue(int depth) {
        space();
        if (p_ == end_) {
            return false;
        }
        switch (*p_) {
        case '"':
            return string();
        case '{':
            if (depth >= kSkipDepth) {
                return false;
            }
            ++p_;
            if (take('}')) {
                return true;
            }
            do {
                if (!string() || !take(':') || !skipValue(depth + 1)) {
                    return false;
                }
            } while (take(','));
            return take('}');
        case '[':
            if (depth >= kSkipDepth) {
                return false;
            }
            ++p_;
            if (take(']')) {
                return true;
            }
            do {
                if (!skipValue(depth + 1)) {
                    return false;
                }
            } while (take(','));
            return take(']');
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default: {
            std::string_view text;
            bool integral = false;
            return number(text, integral) && finite(text, integral);
        }
        }
    }

    // The full reader refuses a number that overflows a double, an integer past 64 bits included:
    // it reads that as a double.
    static bool finite(std::string_view text, bool integral) {
        if (integral && text.size() <= 20) {
            return true;
        }
        double d = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), d);
        return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(d);
    }

  private:
    bool digits() {
        const char* start = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
            ++p_;
        }
        return p_ != start;
    }

    static int hex(char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    }

    // A backslash and what follows it; surrogates (pairs or not) are left to the full reader.
    bool escape() {
        if (end_ - p_ < 2) {
            return false;
        }
        char e = p_[1];
        if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
            p_ += 2;
            return true;
        }
        if (e != 'u' || end_ - p_ < 6) {
            return false;
        }
        int code = 0;
        for (int i = 2; i < 6; ++i) {
            int h = hex(p_[i]);
            if (h < 0) {
                return false;
            }
            code = code * 16 + h;
        }
        if (code >= 0xD800 && code <= 0xDFFF) {
            return false;
        }
        p_ += 6;
        return true;
    }

    // One well-formed UTF-8 sequence (no overlong form, no surrogate, nothing above U+10FFFF).
    bool utf8() {
        auto b = [&](ptrdiff_t k) { return static_cast<unsigned char>(p_[k]); };
        unsigned char c = b(0);
        ptrdiff_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || end_ - p_ < n) {
            return false;
        }
        for (ptrdiff_t k = 1; k < n; ++k) {
            if ((b(k) & 0xC0) != 0x80) {
                return false;
            }
        }
        if ((n == 2 && c < 0xC2) || (n == 3 && ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0))) ||
            (n == 4 && ((c == 0xF0 && b(1) < 0x90) || c > 0xF4 || (c == 0xF4 && b(1) >= 0x90)))) {
            return false;
        }
        p_ += n;
        return true;
    }

    const char* p_;
    const char* end_;
};

// A string's text with its escapes undone; Scanner::string has checked it, surrogates excluded.
inline std::string unescaped(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        // The text up to the next escape as it stands.
        size_t escape = std::min(raw.find('\\', i), raw.size());
        out.append(raw, i, escape - i);
        i = escape;
        if (i == raw.size()) {
            break;
        }
        char c = raw[++i];
        switch (c) {
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            unsigned code = 0;
            std::from_chars(raw.data() + i + 1, raw.data() + i + 5, code, 16);
            i += 4;
            if (code < 0x80) {
                out += char(code);
            } else if (code < 0x800) {
                out += char(0xC0 | (code >> 6));
                out += char(0x80 | (code & 0x3F));
            } else {
                out += char(0xE0 | (code >> 12));
                out += char(0x80 | ((code >> 6) & 0x3F));
                out += char(0x80 | (code & 0x3F));
            }
            break;
        }
        default: // the quote, the backslash and the slash stand for themselves
            out += c;
        }
    }
    return out;
}

} // namespace welmo::json
