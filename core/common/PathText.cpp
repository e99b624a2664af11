/*
 * Turns path texts into one absolute spelling and runs the small text tests that rules apply to
 * it: the last component, whether one path lies inside a folder, and whether bytes are well-formed
 * UTF-8. standardPath splits the base and the path onto one stack of components, so a ".." in the
 * path can pop a component of the base.
 */
#include "core/common/PathText.hpp"

#include <vector>

namespace welmo {

std::string standardPath(std::string_view path, std::string_view base) {
    if (path.empty()) {
        return {};
    }
    std::vector<std::string_view> parts;
    // Splits on "/" and folds each component into `parts`. The loop runs up to i == size, so the
    // text after the last slash is taken too. An empty tail after a trailing "/" is dropped, as
    // are "//" and ".". Example: base "/a", path "../../c": "a" is pushed, then popped; the second
    // ".." finds nothing to pop; "c" is pushed, giving "/c".
    auto take = [&](std::string_view text) {
        size_t i = 0;
        while (i <= text.size()) {
            size_t slash = text.find('/', i);
            if (slash == std::string_view::npos) {
                slash = text.size();
            }
            std::string_view part = text.substr(i, slash - i);
            if (part == "..") {
                if (!parts.empty()) {
                    parts.pop_back();
                }
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            i = slash + 1;
        }
    };
    // Only a relative path starts from the base; an absolute one ignores it.
    if (path.front() != '/') {
        take(base);
    }
    take(path);
    std::string out;
    for (auto part : parts) {
        out += '/';
        out += part;
    }
    // Every component was dropped, as for "/.." or "/./", so the result is the root.
    return out.empty() ? "/" : out;
}

std::string_view lastComponent(std::string_view path) {
    if (path == "/") {
        return path;
    }
    // A text without "/" is its own last component; "/a/" gives the empty text after its final
    // slash.
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isWithin(std::string_view path, std::string_view folder) {
    if (path.substr(0, folder.size()) != folder) {
        return false;
    }
    // The shared prefix must end at a component boundary: "/ab" starts with "/a", but its next
    // byte is "b", not "/". The root folder already ends in "/", so every path that starts with
    // "/" is within it.
    return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF): text the JSON
// writer keeps as it is.
bool isUTF8(std::string_view s) {
    auto in = [&](size_t i, unsigned lo, unsigned hi) {
        return i < s.size() && (unsigned char)s[i] >= lo && (unsigned char)s[i] <= hi;
    };
    for (size_t i = 0; i < s.size();) {
        unsigned c = (unsigned char)s[i];
        size_t length = 0;
        bool ok = false;
        if (c < 0x80) {
            length = 1, ok = true;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2, ok = in(i + 1, 0x80, 0xBF);
        } else if (c >= 0xE0 && c <= 0xEF) {
            // After E0 the second byte starts at A0, which refuses overlong three-byte forms;
            // after ED it stops at 9F, which refuses the surrogates U+D800 to U+DFFF.
            unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
            length = 3, ok = in(i + 1, lo, hi) && in(i + 2, 0x80, 0xBF);
        } else if (c >= 0xF0 && c <= 0xF4) {
            // After F0 the second byte starts at 90 (no overlong four-byte forms); after F4 it
            // stops at 8F, so nothing passes U+10FFFF. Lead bytes 80 to C1 and F5 on match no
            // branch and leave ok false.
            unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
            length = 4, ok = in(i + 1, lo, hi) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF);
        }
        if (!ok) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace welmo
