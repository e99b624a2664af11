#include "term/text/TextLines.hpp"

#include <cstdint>

namespace welmo::TextLines {
namespace {

// The code point at i and its length in bytes; malformed bytes count as one byte each.
std::pair<uint32_t, size_t> decodeAt(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (n == 1 || i + n > s.size()) {
        return {c, 1};
    }
    uint32_t cp = c & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
        cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    return {cp, n};
}

// The length of the code point that ends at `end`.
std::pair<uint32_t, size_t> decodeBefore(std::string_view s, size_t end) {
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
        --start;
    }
    auto [cp, n] = decodeAt(s, start);
    if (start + n != end) {
        return {static_cast<unsigned char>(s[end - 1]), 1};
    }
    return {cp, n};
}

bool isBlank(uint32_t cp) {
    return cp == '\t' || cp == ' ' || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool isLineBreak(uint32_t cp) {
    return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

} // namespace

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        auto [cp, n] = decodeAt(text, i);
        if (!isLineBreak(cp)) {
            i += n;
            continue;
        }
        if (i > start) {
            lines.push_back(text.substr(start, i - start));
        }
        i += n;
        if (cp == '\r' && i < text.size() && text[i] == '\n') {
            ++i;
        }
        start = i;
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

std::string_view trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        auto [cp, n] = decodeAt(text, begin);
        if (!isBlank(cp)) {
            break;
        }
        begin += n;
    }
    size_t end = text.size();
    while (end > begin) {
        auto [cp, n] = decodeBefore(text, end);
        if (!isBlank(cp)) {
            break;
        }
        end -= n;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> splitOnce(std::string_view text, char separator) {
    size_t first = text.find_first_not_of(separator);
    if (first == std::string_view::npos) {
        return {};
    }
    size_t cut = text.find(separator, first);
    if (cut == std::string_view::npos) {
        return {text.substr(first)};
    }
    std::vector<std::string_view> pieces{text.substr(first, cut - first)};
    if (cut + 1 < text.size()) {
        pieces.push_back(text.substr(cut + 1));
    }
    return pieces;
}

bool startsWithWhiteSpace(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    auto [cp, n] = decodeAt(text, 0);
    return isBlank(cp) || isLineBreak(cp);
}

std::string withoutLineBreaks(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        auto [cp, n] = decodeAt(text, i);
        if (isLineBreak(cp)) {
            out += ' ';
            i += n;
            if (cp == '\r' && i < text.size() && text[i] == '\n') {
                ++i;
            }
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace welmo::TextLines
