/*
 * Turns a process's argument list into one displayable line. Arguments are joined by single
 * spaces, invalid UTF-8 is replaced with U+FFFD, and the text is cut after kArgumentsShown
 * user-perceived characters with "…" appended. Counting characters first tries a cheap ASCII scan,
 * and uses ICU's character break iterator only when a non-ASCII byte comes before the limit.
 */
#include "core/monitor/CommandLineText.hpp"

#include <algorithm>
#include <memory>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace welmo {

std::string repairUTF8(std::string_view s) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    auto at = [&](size_t k) { return (unsigned char)s[k]; };
    while (i < s.size()) {
        unsigned char b = at(i);
        if (b < 0x80) {
            // A run of ASCII, most of a command line, goes over whole.
            size_t run = i + 1;
            while (run < s.size() && at(run) < 0x80) {
                ++run;
            }
            out.append(s.substr(i, run - i));
            i = run;
            continue;
        }
        size_t length = 0;
        // lo and hi bound only the second byte; they reject overlong forms after E0 and F0,
        // surrogates after ED and code points past U+10FFFF after F4. For example, E0 80 fails
        // because 80 is below A0.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            lo = b == 0xE0 ? 0xA0 : 0x80;
            hi = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            lo = b == 0xF0 ? 0x90 : 0x80;
            hi = b == 0xF4 ? 0x8F : 0xBF;
        }
        // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so each one becomes one
        // replacement.
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (; j < i + length; ++j) {
            unsigned char min = j == i + 1 ? lo : 0x80;
            unsigned char max = j == i + 1 ? hi : 0xBF;
            if (j >= s.size() || at(j) < min || at(j) > max) {
                ok = false;
                break;
            }
        }
        if (ok) {
            out.append(s.substr(i, length));
            i += length;
        } else {
            out += kReplacement;
            // i moves to the byte that broke the sequence, not past it, so a valid start there is
            // kept: E2 82 41 gives U+FFFD and then "A".
            i = j;
        }
    }
    return out;
}

std::optional<size_t> charactersEndWithoutBreaks(std::string_view text, size_t limit) {
    // A character takes at least one byte, so a text of `limit` bytes or fewer always fits.
    if (text.size() <= limit) {
        return text.size();
    }
    // Between two ASCII bytes every break is a character's end but inside CR LF; most command lines
    // are ASCII and are counted here, as setting up the break iterator costs far more. A cut before
    // another byte might split a character that combines with what comes before it.
    size_t ascii = 0;
    // n counts characters and ascii counts their bytes; CR LF is one character of two bytes. With
    // limit 3 and "ab\r\ncd" the scan returns 4, the end of "ab\r\n". If a non-ASCII byte comes
    // first, the loop stops there even with n at the limit.
    for (size_t n = 0; ascii < text.size() && (unsigned char)text[ascii] < 0x80; ++n) {
        if (n == limit) {
            return ascii;
        }
        ascii += text[ascii] == '\r' && ascii + 1 < text.size() && text[ascii + 1] == '\n' ? 2 : 1;
    }
    if (ascii == text.size()) {
        return text.size();
    }
    // A non-ASCII byte came before the limit, so only the break rules can place the cut.
    return std::nullopt;
}

size_t charactersEnd(std::string_view text, size_t limit) {
    if (auto end = charactersEndWithoutBreaks(text, limit)) {
        return *end;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> ut(
        utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status), &utext_close);
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> it(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status), &ubrk_close);
    // status carries a failure from either open; the whole text is then returned, and
    // cutToCharacters leaves it uncut.
    if (U_FAILURE(status)) {
        return text.size();
    }
    ubrk_setUText(it.get(), ut.get(), &status);
    if (U_FAILURE(status)) {
        return text.size();
    }
    int32_t cut = ubrk_first(it.get());
    // Each ubrk_next moves one character boundary, so after limit steps cut is the byte end of the
    // limit-th character; UBRK_DONE means the text has fewer characters.
    for (size_t n = 0; n < limit; ++n) {
        cut = ubrk_next(it.get());
        if (cut == UBRK_DONE) {
            return text.size();
        }
    }
    return std::min(size_t(cut), text.size());
}

std::string cutToCharacters(const std::string& text, size_t limit) {
    size_t end = charactersEnd(text, limit);
    // An end at or past the size means nothing was cut, so no ellipsis is added.
    if (end >= text.size()) {
        return text;
    }
    return text.substr(0, end) + "\xE2\x80\xA6";
}

namespace {

std::string joined(const std::vector<std::string>& arguments) {
    std::string out;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            out.push_back(' ');
        }
        out += arguments[i];
    }
    // The joined text is repaired once, after the spaces are in place.
    return repairUTF8(out);
}

} // namespace

std::string joinArguments(const std::vector<std::string>& arguments) {
    return cutToCharacters(joined(arguments), kArgumentsShown);
}

std::optional<std::string> joinArgumentsWithoutBreaks(const std::vector<std::string>& arguments) {
    std::string text = joined(arguments);
    auto end = charactersEndWithoutBreaks(text, kArgumentsShown);
    if (!end) {
        return std::nullopt;
    }
    // The same cut and ellipsis as cutToCharacters, reached without ICU.
    return *end >= text.size() ? text : text.substr(0, *end) + "\xE2\x80\xA6";
}

} // namespace welmo
