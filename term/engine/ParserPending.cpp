// The bytes of an unfinished sequence or character, rebuilt from the parser's state when a screen
// snapshot asks for them: reading keeps no copy of them, so the hot paths pay nothing for this.
#include "term/engine/Parser.hpp"

namespace welmo::term {
namespace {

// A UTF-8 character that still needs `need` bytes, `code` holding the bits read so far. The bits
// tell how far it got: a two-byte lead leaves at most 5 bits (below 32), a three-byte lead and one
// more byte at least 32 and at most 10 bits, a four-byte lead and two more at least 1024; with two
// bytes to come, a three-byte lead leaves below 16 and a four-byte lead and one more at least 16.
std::string utf8Start(char32_t code, int need) {
    auto b = [](char32_t v) { return char(uint8_t(v)); };
    auto more = [&](char32_t v) { return b(0x80 | (v & 0x3F)); };
    switch (need) {
    case 3:
        return {b(0xF0 | code)};
    case 2:
        if (code < 16) {
            return {b(0xE0 | code)};
        }
        return {b(0xF0 | code >> 6), more(code)};
    default:
        if (code < 32) {
            return {b(0xC0 | code)};
        }
        if (code < 1024) {
            return {b(0xE0 | code >> 6), more(code)};
        }
        return {b(0xF0 | code >> 12), more(code >> 6), more(code)};
    }
}

void appendNumber(int32_t v, std::string& out) {
    if (v >= 0) {
        out += std::to_string(v);
    }
}

} // namespace

std::string Parser::pending() const {
    if (utf8Need_ > 0) {
        return utf8Start(utf8Code_, utf8Need_);
    }
    // The introducer, private marker, parameters (the one being read included) and intermediates.
    auto header = [&](const char* introducer) {
        std::string out = introducer;
        if (seq_.prefix != 0) {
            out += seq_.prefix;
        }
        const Params& ps = seq_.params;
        for (int i = 0; i < ps.count; ++i) {
            if (i > 0) {
                out += ps.isSub(i) ? ':' : ';';
            }
            appendNumber(ps.values[i], out);
        }
        if (pending_) {
            if (ps.count > 0) {
                out += currentIsSub_ ? ':' : ';';
            }
            appendNumber(current_, out);
        }
        out.append(seq_.intermediates, size_t(seq_.intermediateCount));
        if (overflow_) {
            out += ' '; // one intermediate too many: the sequence is dropped there too
        }
        return out;
    };
    // A marker where none may stand: what follows up to the final byte or the string's end is read
    // and dropped, as this parser drops it.
    static constexpr char kIgnoredCsi[] = "\x1b[<<";
    static constexpr char kIgnoredDcs[] = "\x1bP<<";
    switch (state_) {
    case State::Ground:
        return {};
    case State::Escape:
    case State::EscapeIntermediate:
        return header("\x1b");
    case State::CsiEntry:
    case State::CsiParam:
    case State::CsiIntermediate:
        return header("\x1b[");
    case State::CsiIgnore:
        return kIgnoredCsi;
    case State::OscString:
        // A string too long is dropped at its end: a payload that names no command stands for it.
        // Its first field ends before the rest, which would otherwise finish a number ("-0" is 0).
        return stringOverflow_ ? std::string("\x1b]-;") : "\x1b]" + string_;
    case State::DcsEntry:
    case State::DcsParam:
    case State::DcsIntermediate:
        return header("\x1bP");
    case State::DcsPassthrough:
        if (overflow_ || stringOverflow_) {
            return kIgnoredDcs;
        }
        return header("\x1bP") + seq_.final + string_;
    case State::DcsIgnore:
        return kIgnoredDcs;
    case State::IgnoreString:
        return "\x1bX";
    }
    return {};
}

} // namespace welmo::term
