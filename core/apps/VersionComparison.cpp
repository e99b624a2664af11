/*
 * Reads the numbers out of version texts and compares them. The text is walked by user-perceived
 * characters, through ICU's character breaks or byte by byte when it is ASCII; consecutive
 * characters of a numeric type form a run, and a run yields a number only when every character in
 * it is an ASCII digit. Comparison walks two number lists in step, padding the shorter with zeros.
 */
#include "core/apps/VersionComparison.hpp"

#include <algorithm>
#include <memory>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace welmo::AppUpdates {

namespace {

// Nine digits stay under 2^32: characters past the ninth are counted but ignored, so "1234567890"
// reads as 123456789.
constexpr size_t maxRunCharacters = 9;

// One run of number characters while it is being read.
struct Run {
    size_t characters = 0;
    bool asciiOnly = true; // every counted character is one ASCII digit
    uint32_t value = 0;

    void add(std::string_view character) {
        if (characters++ >= maxRunCharacters) {
            return;
        }
        if (character.size() == 1 && character[0] >= '0' && character[0] <= '9') {
            value = value * 10 + uint32_t(character[0] - '0');
        } else {
            asciiOnly = false;
        }
    }
    void endInto(std::vector<uint32_t>& numbers) {
        // A run holding any other numeric character, such as a superscript two or an Arabic-Indic
        // digit, yields no number at all.
        if (characters > 0 && asciiOnly) {
            numbers.push_back(value);
        }
        *this = Run{};
    }
};

// A character counts as a number when its first code point has a numeric type.
bool isNumberCharacter(std::string_view character) {
    UChar32 c = 0;
    int32_t i = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), i, int32_t(character.size()), c);
    return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Calls `visit` with every user-perceived character of the text.
template <class Visit> void forEachCharacter(std::string_view text, Visit visit) {
    // In ASCII every byte is its own character (CR LF aside, which is no number either way).
    if (isAscii(text)) {
        for (size_t i = 0; i < text.size(); ++i) {
            visit(text.substr(i, 1));
        }
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> ut(
        utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status), &utext_close);
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> it(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status), &ubrk_close);
    if (U_SUCCESS(status)) {
        ubrk_setUText(it.get(), ut.get(), &status);
    }
    // If ICU fails, no character is visited and the text has no numbers, which isNewer treats as
    // not newer.
    if (U_FAILURE(status)) {
        return;
    }
    int32_t start = ubrk_first(it.get());
    for (int32_t end = ubrk_next(it.get()); end != UBRK_DONE; start = end, end = ubrk_next(it.get())) {
        visit(text.substr(size_t(start), size_t(end - start)));
    }
}

} // namespace

std::vector<uint32_t> versionNumbers(std::string_view text) {
    std::vector<uint32_t> numbers;
    Run run;
    forEachCharacter(text, [&](std::string_view character) {
        if (isNumberCharacter(character)) {
            run.add(character);
        } else {
            run.endInto(numbers);
        }
    });
    run.endInto(numbers);
    return numbers;
}

bool isNewer(std::string_view candidate, std::string_view reference) {
    return isNewerNumbers(versionNumbers(candidate), versionNumbers(reference));
}

bool isNewerNumbers(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    // A text without numbers, such as "beta", is never newer, and nothing is newer than it.
    if (a.empty() || b.empty()) {
        return false;
    }
    // "1.10" against "1.9" compares 10 with 9 and is newer; "1.2" against "1.2.0" pads to equal
    // and is not.
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        uint32_t x = i < a.size() ? a[i] : 0;
        uint32_t y = i < b.size() ? b[i] : 0;
        if (x != y) {
            return x > y;
        }
    }
    return false;
}

} // namespace welmo::AppUpdates
