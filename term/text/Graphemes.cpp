/*
 * Counts and cuts UTF-8 text at ICU's user-perceived character boundaries, and compares texts
 * after NFD normalisation. prefix and count both convert to UTF-16 and share boundaries, whose
 * offsets are UTF-16 units.
 */
#include "term/text/Graphemes.hpp"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <vector>

namespace welmo::Graphemes {

namespace {

// The UTF-16 offsets after each character.
std::vector<int32_t> boundaries(const icu::UnicodeString& text) {
    std::vector<int32_t> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator, each code point counts as a character, so a combining mark counts
    // on its own.
    if (U_FAILURE(status)) {
        for (int32_t i = 0; i < text.length();) {
            i += U16_LENGTH(text.char32At(i));
            out.push_back(i);
        }
        return out;
    }
    it->setText(text);
    it->first();
    // After first() sits at 0, each next() is the end of one character, so the list size is the
    // character count.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
        out.push_back(end);
    }
    return out;
}

} // namespace

std::string prefix(const std::string& text, size_t n) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    auto ends = boundaries(s);
    // An n at or beyond the count returns the text unchanged.
    if (ends.size() <= n) {
        return text;
    }
    std::string out;
    // For "e", U+0301, "x", ends is {2,3}; n = 1 cuts at 2 and keeps the accented e.
    s.tempSubString(0, n == 0 ? 0 : ends[n - 1]).toUTF8String(out);
    return out;
}

size_t count(const std::string& text) {
    return boundaries(icu::UnicodeString::fromUTF8(text)).size();
}

bool canonicallyEqual(const std::string& a, const std::string& b) {
    // Byte-equal texts skip normalisation.
    if (a == b) {
        return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) {
        return false;
    }
    icu::UnicodeString x = nfd->normalize(icu::UnicodeString::fromUTF8(a), status);
    icu::UnicodeString y = nfd->normalize(icu::UnicodeString::fromUTF8(b), status);
    // Any ICU failure reads as unequal.
    return U_SUCCESS(status) && x == y;
}

} // namespace welmo::Graphemes
