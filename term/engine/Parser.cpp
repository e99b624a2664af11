/*
 * Splits a byte stream into printed text, control codes and ESC, CSI, OSC and DCS sequences,
 * passing each to handler_. feed() gives each chunk to a fast path for the current state
 * (printable ASCII runs, UTF-8, CSI parameters, string bodies), and those fall back to step(), a
 * byte-at-a-time state machine, for anything else. State lives on between feed() calls, so a
 * sequence or UTF-8 character split across chunks is finished on the next call. printed_ says
 * whether text came just before an escape, which enterEscape() records in seq_.afterText.
 */
#include "term/engine/Parser.hpp"

#include <algorithm>
#include <bit>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace welmo::term {
namespace {

constexpr unsigned char ESC = 0x1B;
constexpr unsigned char BEL = 0x07;
constexpr unsigned char CAN = 0x18;
constexpr unsigned char SUB = 0x1A;
// Parameters saturate here: 123456 is read as 99999.
constexpr int32_t kMaxParam = 99999;

bool printable(unsigned char b) {
    // DEL (0x7F) is left out along with the C0 controls.
    return b >= 0x20 && b < 0x7F;
}

// How many bytes from p on are printable ASCII; sixteen at a time where it can.
size_t printableRun(const unsigned char* p, size_t n) {
    // Short runs, between escape sequences, are the common case: a few bytes one at a time first.
    size_t i = 0;
    for (; i < n && i < 8; ++i) {
        if (!printable(p[i])) {
            return i;
        }
    }
#ifdef __SSE2__
    // Signed bytes: 0x80 and above are negative, so "above 0x1F" leaves them out too.
    const __m128i low = _mm_set1_epi8(0x1F);
    const __m128i high = _mm_set1_epi8(0x7F);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Each lane of ok is all ones for a byte in 0x20 to 0x7E; movemask turns that into one bit
        // per byte, and countr_one counts printable bytes before the first other one, so mask
        // 0x00FF means 8 more.
        __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, high));
        auto mask = unsigned(_mm_movemask_epi8(ok));
        if (mask != 0xFFFF) {
            return i + size_t(std::countr_one(mask));
        }
    }
#endif
    // The rest, shorter than 16 bytes, or everything without SSE2.
    while (i < n && printable(p[i])) {
        ++i;
    }
    return i;
}

} // namespace

void Parser::reset() {
    // Back to ground with no partial sequence, string or UTF-8 character pending; the continuation
    // range returns to 0x80 to 0xBF.
    state_ = State::Ground;
    clear();
    releaseString();
    printed_ = false;
    utf8Need_ = 0;
    utf8Low_ = 0x80;
    utf8High_ = 0xBF;
}

void Parser::feed(std::string_view bytes) {
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    while (n > 0) {
        size_t used;
        // Each pass lets the current state's handler take as many bytes as it can; states without
        // a fast path take one byte through step().
        switch (state_) {
        case State::Ground:
            used = ground(p, n);
            break;
        case State::OscString:
            used = oscString(p, n);
            break;
        case State::DcsPassthrough:
        case State::DcsIgnore:
        case State::IgnoreString:
            used = passthrough(p, n);
            break;
        case State::CsiEntry:
        case State::CsiParam:
            used = csiParams(p, n);
            break;
        default:
            step(*p);
            used = 1;
            break;
        }
        p += used;
        n -= used;
    }
}

size_t Parser::ground(const unsigned char* p, size_t n) {
    // The decoder may return having consumed nothing, after flushing a broken sequence as U+FFFD;
    // the next pass then reads that byte as ASCII.
    if (utf8Need_ > 0 || *p >= 0x80) {
        return decodeUtf8(p, n);
    }
    size_t i = printableRun(p, n);
    if (i > 0) {
        handler_.printAscii(reinterpret_cast<const char*>(p), i);
        printed_ = true;
        return i;
    }
    if (*p == ESC && n > 1 && p[1] == '[') {
        // ESC [ together, as step() would take them one after the other.
        enterEscape();
        printed_ = false;
        clear();
        state_ = State::CsiEntry;
        return 2;
    }
    step(*p);
    return 1;
}

size_t Parser::csiParams(const unsigned char* p, size_t n) {
    // Digits, separators and the final byte, as step() reads them, without a call for each; any
    // other byte goes to step().
    size_t i = 0;
    for (; i < n; ++i) {
        unsigned char b = p[i];
        if (b >= '0' && b <= '9') {
            pending_ = true;
            int32_t d = b - '0';
            // The same saturating sum as param(); current_ of -1 marks a parameter with no digits
            // yet.
            current_ = current_ < 0 ? d : std::min(current_ * 10 + d, kMaxParam);
        } else if (b == ';') {
            param(b);
        } else if (b >= 0x40 && b <= 0x7E) {
            finishParams();
            seq_.final = char(b);
            state_ = State::Ground;
            printed_ = false;
            if (!overflow_) {
                handler_.csiDispatch(seq_);
            }
            return i + 1;
        } else {
            break;
        }
        // Once a digit or ';' is read, step() no longer accepts a prefix byte such as '?'.
        state_ = State::CsiParam;
    }
    // The first byte was none of these (a prefix, an intermediate or a control), so step() takes
    // it.
    if (i == 0) {
        step(*p);
        return 1;
    }
    printed_ = false;
    return i;
}

size_t Parser::decodeUtf8(const unsigned char* p, size_t n) {
    // Code points are printed in batches of up to 256; a longer run returns early and the next
    // pass goes on.
    char32_t out[256];
    size_t k = 0;
    size_t i = 0;
    while (i < n && k < std::size(out)) {
        unsigned char b = p[i];
        if (utf8Need_ > 0) {
            // The bounds narrow the first continuation byte only, which keeps out overlong forms,
            // surrogates and values past U+10FFFF; after 0xE0 only 0xA0 to 0xBF is accepted.
            if (b >= utf8Low_ && b <= utf8High_) {
                utf8Code_ = utf8Code_ << 6 | (b & 0x3F);
                utf8Low_ = 0x80;
                utf8High_ = 0xBF;
                ++i;
                if (--utf8Need_ == 0) {
                    out[k++] = utf8Code_;
                }
                continue;
            }
            // A broken sequence becomes one replacement character; the byte is read afresh.
            out[k++] = 0xFFFD;
            utf8Need_ = 0;
            utf8Low_ = 0x80;
            utf8High_ = 0xBF;
            continue;
        }
        if (b < 0x80) {
            // ASCII goes back to ground(): printable runs take the plain path there.
            break;
        } else if (b >= 0xC2 && b <= 0xDF) {
            utf8Need_ = 1;
            utf8Code_ = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            utf8Need_ = 2;
            utf8Code_ = b & 0x0F;
            utf8Low_ = b == 0xE0 ? 0xA0 : 0x80;
            utf8High_ = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            utf8Need_ = 3;
            utf8Code_ = b & 0x07;
            utf8Low_ = b == 0xF0 ? 0x90 : 0x80;
            utf8High_ = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            out[k++] = 0xFFFD;
        }
        ++i;
    }
    if (k > 0) {
        handler_.print(out, k);
        printed_ = true;
    }
    return i;
}

size_t Parser::oscString(const unsigned char* p, size_t n) {
    size_t i = 0;
    // Body bytes are buffered as they come, so a terminator in a later chunk still finds the whole
    // string.
    while (i < n && p[i] >= 0x20) {
        ++i;
    }
    appendString(p, i);
    if (i == n) {
        return i;
    }
    switch (p[i]) {
    case BEL:
        endOsc(true);
        state_ = State::Ground;
        break;
    case ESC:
        // The ESC that starts a string terminator ends the string; the byte after it is read in
        // the Escape state.
        endOsc(false);
        enterEscape();
        break;
    case CAN:
    case SUB:
        // CAN and SUB abandon the string without dispatching it.
        releaseString();
        state_ = State::Ground;
        break;
    default:
        break; // other controls inside a string are ignored
    }
    return i + 1;
}

size_t Parser::passthrough(const unsigned char* p, size_t n) {
    size_t i = 0;
    // DCS bodies are buffered; ignored strings (SOS, PM, APC or an ignored DCS) are only skipped.
    // ESC ends any of them, dispatching a DCS first; CAN or SUB drops it.
    while (i < n && p[i] != ESC && p[i] != CAN && p[i] != SUB) {
        ++i;
    }
    if (state_ == State::DcsPassthrough) {
        appendString(p, i);
    }
    if (i == n) {
        return i;
    }
    if (p[i] == ESC) {
        if (state_ == State::DcsPassthrough) {
            endDcs();
        }
        enterEscape();
    } else {
        releaseString();
        state_ = State::Ground;
    }
    return i + 1;
}

void Parser::appendString(const unsigned char* p, size_t n) {
    if (n == 0 || stringOverflow_) {
        return;
    }
    if (string_.size() + n > kMaxStringLength) {
        // Too long to dispatch: the rest is read and dropped, and the buffer goes now.
        releaseString();
        stringOverflow_ = true;
        return;
    }
    string_.append(reinterpret_cast<const char*>(p), n);
}

void Parser::releaseString() {
    string_.clear();
    stringOverflow_ = false;
    // A small buffer stays for reuse; a large one is freed.
    if (string_.capacity() > kKeptStringCapacity) {
        std::string().swap(string_);
    }
}

void Parser::clear() {
    seq_.prefix = 0;
    seq_.intermediateCount = 0;
    seq_.final = 0;
    seq_.params.count = 0;
    seq_.params.subMask = 0;
    // pending_ says whether a parameter has begun and current_ whether it has digits, so CSI m
    // gives no parameters while CSI ; m gives two empty ones, each -1.
    current_ = -1;
    currentIsSub_ = false;
    pending_ = false;
    overflow_ = false;
}

void Parser::enterEscape() {
    clear();
    seq_.afterText = printed_;
    state_ = State::Escape;
}

void Parser::collect(unsigned char b) {
    // Up to two intermediates are kept; a third marks the sequence overflowed and its dispatch is
    // skipped.
    if (seq_.intermediateCount < 2) {
        seq_.intermediates[seq_.intermediateCount++] = char(b);
    } else {
        overflow_ = true;
    }
}

void Parser::param(unsigned char b) {
    if (b == ';' || b == ':') {
        pending_ = true;
        finishParams();
        // The separator opens the next parameter, even when nothing follows it.
        pending_ = true;
        // ':' marks the next value as a sub-parameter: 4:3 gives values 4 and 3 with subMask 0b10.
        currentIsSub_ = b == ':';
        return;
    }
    pending_ = true;
    int32_t d = b - '0';
    current_ = current_ < 0 ? d : std::min(current_ * 10 + d, kMaxParam);
}

void Parser::finishParams() {
    if (!pending_) {
        return;
    }
    Params& ps = seq_.params;
    // Values past Params::kMax are dropped; the sequence is still dispatched with the first kMax.
    if (ps.count < Params::kMax) {
        ps.values[ps.count] = current_;
        if (currentIsSub_) {
            ps.subMask |= 1u << ps.count;
        }
        ++ps.count;
    }
    current_ = -1;
    currentIsSub_ = false;
    pending_ = false;
}

void Parser::endOsc(bool bel) {
    // A string that overflowed is dropped without dispatch.
    if (!stringOverflow_) {
        handler_.oscDispatch(string_, bel);
    }
    releaseString();
}

void Parser::endDcs() {
    if (!stringOverflow_ && !overflow_) {
        handler_.dcsDispatch(seq_, string_);
    }
    releaseString();
}

void Parser::step(unsigned char b) {
    // ESC from any state starts a new escape and abandons whatever was under way.
    if (b == ESC) {
        enterEscape();
        printed_ = false;
        return;
    }
    printed_ = false;
    if (b == CAN || b == SUB) {
        state_ = State::Ground;
        return;
    }
    // C0 controls inside escape and CSI sequences run at once without ending the sequence.
    bool control = b < 0x20;
    switch (state_) {
    case State::Ground:
        if (control) {
            handler_.execute(b);
        }
        return;
    case State::Escape:
        if (control) {
            handler_.execute(b);
        } else if (b >= 0x20 && b <= 0x2F) {
            collect(b);
            state_ = State::EscapeIntermediate;
        } else if (b == '[') {
            clear();
            state_ = State::CsiEntry;
        } else if (b == ']') {
            releaseString();
            state_ = State::OscString;
        } else if (b == 'P') {
            clear();
            state_ = State::DcsEntry;
        } else if (b == 'X' || b == '^' || b == '_') {
            state_ = State::IgnoreString;
        } else if (b >= 0x30 && b <= 0x7E) {
            seq_.final = char(b);
            state_ = State::Ground;
            handler_.escDispatch(seq_);
        }
        return;
    case State::EscapeIntermediate:
        if (control) {
            handler_.execute(b);
        } else if (b >= 0x20 && b <= 0x2F) {
            collect(b);
        } else if (b >= 0x30 && b <= 0x7E) {
            seq_.final = char(b);
            state_ = State::Ground;
            if (!overflow_) {
                handler_.escDispatch(seq_);
            }
        }
        return;
    case State::CsiEntry:
    case State::CsiParam:
    case State::CsiIntermediate:
        if (control) {
            handler_.execute(b);
        } else if (b >= 0x40 && b <= 0x7E) {
            finishParams();
            seq_.final = char(b);
            state_ = State::Ground;
            if (!overflow_) {
                handler_.csiDispatch(seq_);
            }
        } else if (b >= 0x20 && b <= 0x2F) {
            finishParams();
            collect(b);
            state_ = State::CsiIntermediate;
        } else if (b >= 0x30 && b <= 0x3B && state_ != State::CsiIntermediate) {
            param(b);
            state_ = State::CsiParam;
        } else if (b >= 0x3C && b <= 0x3F && state_ == State::CsiEntry) {
            seq_.prefix = char(b);
            state_ = State::CsiParam;
        } else if (b != 0x7F) {
            state_ = State::CsiIgnore;
        }
        return;
    case State::CsiIgnore:
        if (control) {
            handler_.execute(b);
        } else if (b >= 0x40 && b <= 0x7E) {
            state_ = State::Ground;
        }
        return;
    case State::DcsEntry:
    case State::DcsParam:
    case State::DcsIntermediate:
        if (b >= 0x40 && b <= 0x7E) {
            finishParams();
            seq_.final = char(b);
            // The final byte starts the body, so the buffer is emptied for passthrough() to
            // collect only the body.
            releaseString();
            state_ = State::DcsPassthrough;
        } else if (b >= 0x20 && b <= 0x2F) {
            finishParams();
            collect(b);
            state_ = State::DcsIntermediate;
        } else if (b >= 0x30 && b <= 0x3B && state_ != State::DcsIntermediate) {
            param(b);
            state_ = State::DcsParam;
        } else if (b >= 0x3C && b <= 0x3F && state_ == State::DcsEntry) {
            seq_.prefix = char(b);
            state_ = State::DcsParam;
        } else if (!control && b != 0x7F) {
            state_ = State::DcsIgnore;
        }
        return;
    default:
        return;
    }
}

} // namespace welmo::term
