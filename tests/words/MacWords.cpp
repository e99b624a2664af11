/*
 * Finds Mac words by walking the text one UTF-8 code point at a time: each run of letters is a
 * word, kept when it equals an entry of the word list, and a lone ".app" is kept as such. The
 * phrases and symbols are then searched as plain substrings, so word hits come first, in text
 * order, then each phrase hit in list order.
 */
#include "tests/words/MacWords.hpp"

#include <algorithm>

namespace welmo::test_words {

namespace {

const char* const kWords[] = {
    "Mac",
    "Macs",
    "macOS",
    "MacOS",
    "OSX",
    "Finder",
    "iMac",
    "MacBook",
    "Macintosh",
    "Мак",
    "Мака",
    "Маку",
    "Маке",
    "Маки",
    "Маков",
    "Маком",
    "Макам",
    "Маках",
    "Макинтош",
    // The Mac's own updater and installer kinds.
    "Sparkle",
    "DMG",
    "PKG",
    "XIP",
};
// The Mac's menu bar holds what a Linux desktop's tray does.
const char* const kAnywhere[] = {"App Store", "Apple ID",    "Time Machine", "⌘",           "⌥",
                                 "⌃",         "строке меню", "строка меню",  "строку меню", "строки меню"};

// The code point at `i`, moving `i` past it.
char32_t next(std::string_view s, size_t& i) {
    // Decodes one UTF-8 sequence: the lead byte gives the count of continuation bytes and its own
    // payload bits, and each continuation byte adds six bits; the loop stops at the text's end, so
    // it never reads past it.
    unsigned char c = static_cast<unsigned char>(s[i++]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 0; k < extra && i < s.size(); ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return cp;
}

// Letters that join a word: ASCII letters and digits, Latin letters from U+00C0 to U+024F without
// the × and ÷ signs, and Cyrillic and Hebrew letters.
bool letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x400 && c <= 0x4FF) ||
           (c >= 0x5D0 && c <= 0x5EA);
}

} // namespace

std::vector<std::string> macWordsIn(std::string_view text) {
    std::vector<std::string> found;
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        if (!letter(next(text, i))) {
            continue;
        }
        size_t end = i;
        while (end < text.size()) {
            size_t at = end;
            if (!letter(next(text, at))) {
                break;
            }
            end = at;
        }
        std::string_view word = text.substr(start, end - start);
        if (std::any_of(std::begin(kWords), std::end(kWords), [&](const char* w) { return word == w; })) {
            found.emplace_back(word);
        }
        // The bundle kind as a word of its own (".app"); a path's "Name.app" names a real bundle.
        if (word == "app" && start > 0 && text[start - 1] == '.') {
            size_t before = start - 1;
            bool alone = before == 0;
            if (!alone) {
                size_t back = before - 1;
                // Steps back over UTF-8 continuation bytes to the lead byte of the character
                // before the dot, so "Zoom.app" sees the letter "m" and keeps nothing.
                while (back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) {
                    --back;
                }
                size_t at = back;
                alone = !letter(next(text, at));
            }
            if (alone) {
                found.emplace_back(".app");
            }
        }
        i = end;
    }
    for (const char* phrase : kAnywhere) {
        for (size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
            found.emplace_back(phrase);
        }
    }
    return found;
}

} // namespace welmo::test_words
