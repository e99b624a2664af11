/*
 * Trims a UTF-8 text by whole code points with ICU's U8_NEXT from the front and U8_PREV from the
 * back, stopping at the first code point `drop` rejects or at a malformed sequence.
 */
#include "core/apps/UnicodeTrim.hpp"

#include <cstdint>
#include <unicode/utf8.h>

namespace welmo {

std::string trimmedWhere(std::string_view text, bool (*drop)(char32_t)) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = int32_t(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t at = begin;
        UChar32 c;
        U8_NEXT(s, at, length, c);
        if (c < 0 || !drop(char32_t(c))) {
            break;
        }
        begin = at;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t at = end;
        UChar32 c;
        // U8_PREV never steps below `begin`, so the back scan cannot reach what the front scan
        // kept.
        U8_PREV(s, begin, at, c);
        if (c < 0 || !drop(char32_t(c))) {
            break;
        }
        end = at;
    }
    return std::string(text.substr(size_t(begin), size_t(end - begin)));
}

} // namespace welmo
