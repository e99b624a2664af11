#include "term/text/TerminalText.hpp"

#include "core/common/PathText.hpp"
#include "core/common/PropertyList.hpp"
#include "platform/Files.hpp"
#include "platform/Folders.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace welmo::TerminalText {
namespace {

constexpr char ESC = '\x1b';
constexpr char BEL = '\x07';

// Length of the escape at `i` (text[i] is ESC or CR), or 0 when none of the forms matches there.
size_t escapeAt(std::string_view t, size_t i) {
    if (t[i] == '\r') {
        return 1;
    }
    if (i + 1 >= t.size()) {
        return 0;
    }
    char kind = t[i + 1];
    if (kind == ']') {
        // The body holds neither BEL nor ESC; it ends with BEL or ESC "\".
        size_t j = i + 2;
        while (j < t.size() && t[j] != BEL && t[j] != ESC) {
            ++j;
        }
        if (j < t.size() && t[j] == BEL) {
            return j + 1 - i;
        }
        if (j + 1 < t.size() && t[j] == ESC && t[j + 1] == '\\') {
            return j + 2 - i;
        }
    } else if (kind == '[') {
        size_t j = i + 2;
        while (j < t.size() && ((t[j] >= '0' && t[j] <= '9') ||
                                std::string_view(";?<=>").find(t[j]) != std::string_view::npos)) {
            ++j;
        }
        while (j < t.size() && t[j] >= ' ' && t[j] <= '/') {
            ++j;
        }
        if (j < t.size() && t[j] >= '@' && t[j] <= '~') {
            return j + 1 - i;
        }
    }
    // An unterminated command or sequence falls back to its first two characters where they form
    // a two-character escape.
    if ((kind >= '@' && kind <= 'Z') || (kind >= '\\' && kind <= '_')) {
        return 2;
    }
    return 0;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// ":digits", optionally ":digits" again, optionally ":", and nothing after.
bool isLineSuffix(std::string_view s) {
    auto digits = [&s] {
        size_t n = 0;
        while (n < s.size() && isDigit(s[n])) {
            ++n;
        }
        s.remove_prefix(n);
        return n > 0;
    };
    auto colon = [&s] {
        bool found = !s.empty() && s.front() == ':';
        if (found) {
            s.remove_prefix(1);
        }
        return found;
    };
    if (!colon() || !digits()) {
        return false;
    }
    if (s.empty() || s == ":") {
        return true;
    }
    return colon() && digits() && (s.empty() || s == ":");
}

std::optional<std::string> hexColor(const PropertyList& plist, const std::string& key) {
    const PropertyList* entry = plist.find(key);
    if (!entry || !entry->dictionary()) {
        return std::nullopt;
    }
    int bytes[3];
    const char* names[3] = {"Red Component", "Green Component", "Blue Component"};
    for (int k = 0; k < 3; ++k) {
        const PropertyList* c = entry->find(names[k]);
        if (!c) {
            return std::nullopt;
        }
        double value;
        if (auto d = c->as<double>()) {
            value = *d;
        } else if (auto n = c->as<int64_t>()) {
            value = double(*n);
        } else {
            return std::nullopt;
        }
        bytes[k] = Colors::component(value);
    }
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", bytes[0], bytes[1], bytes[2]);
    return std::string(text);
}

// Byte offset of a UTF-16 offset; nothing when it falls inside a character.
std::optional<size_t> byteOffset(std::string_view text, int64_t units) {
    size_t i = 0;
    int64_t seen = 0;
    while (seen < units && i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        n = std::min(n, text.size() - i);
        seen += n == 4 ? 2 : 1;
        i += n;
    }
    if (seen != units) {
        return std::nullopt;
    }
    return i;
}

} // namespace

std::string stripEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ESC || text[i] == '\r') {
            if (size_t n = escapeAt(text, i)) {
                i += n;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::optional<std::string> fileLink(const std::string& candidate, const std::optional<std::string>& cwd) {
    std::string path = candidate;
    if (path == "~" || path.rfind("~/", 0) == 0) {
        path = platform::folders()->home() + path.substr(1);
    }
    for (size_t i = path.find(':'); i != std::string::npos; i = path.find(':', i + 1)) {
        if (isLineSuffix(std::string_view(path).substr(i))) {
            path.resize(i);
            break;
        }
    }
    if (path.empty()) {
        return std::nullopt;
    }
    // A relative path without a folder is read from this process's own.
    std::string base = cwd.value_or("");
    if (base.empty() || base.front() != '/') {
        char here[4096];
        base = ::getcwd(here, sizeof here) ? platform::joinPath(here, base) : "/";
    }
    path = standardPath(path, base);
    if (!platform::pathExists(path)) {
        return std::nullopt;
    }
    return path;
}

int Colors::component(double c) {
    if (!(c > 0)) {
        return 0;
    }
    return int(std::round(std::min(c, 1.0) * 255));
}

std::optional<Colors> Colors::fromPlist(std::string_view data) {
    auto plist = parsePropertyList(data);
    if (!plist || !plist->dictionary()) {
        return std::nullopt;
    }
    Colors colors;
    for (int i = 0; i < 16; ++i) {
        if (auto c = hexColor(*plist, "Ansi " + std::to_string(i) + " Color")) {
            colors.ansi.push_back(*c);
        }
    }
    auto foreground = hexColor(*plist, "Foreground Color");
    auto background = hexColor(*plist, "Background Color");
    if (colors.ansi.size() != 16 || !foreground || !background) {
        return std::nullopt;
    }
    colors.foreground = *foreground;
    colors.background = *background;
    colors.cursor = hexColor(*plist, "Cursor Color");
    colors.selection = hexColor(*plist, "Selection Color");
    return colors;
}

int64_t utf16Length(std::string_view text) {
    int64_t units = 0;
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        units += n == 4 && i + 4 <= text.size() ? 2 : 1;
        i += n;
    }
    return units;
}

Screen screen(const std::vector<std::string>& lines, int64_t cursorRow, std::string_view cursorRowText) {
    Screen s;
    s.lineStarts.clear();
    std::vector<int64_t> lengths;
    int64_t start = 0;
    for (const auto& line : lines) {
        std::string_view trimmed = line;
        while (!trimmed.empty() && trimmed.back() == ' ') {
            trimmed.remove_suffix(1);
        }
        if (!s.lineStarts.empty()) {
            s.text += '\n';
        }
        s.lineStarts.push_back(start);
        s.text += trimmed;
        lengths.push_back(utf16Length(trimmed));
        start += lengths.back() + 1;
    }
    if (s.lineStarts.empty()) {
        s.lineStarts.push_back(0);
    }
    if (cursorRow < 0 || cursorRow >= int64_t(lines.size())) {
        s.cursor = s.length();
    } else {
        s.cursor = s.lineStarts[size_t(cursorRow)] +
                   std::min(lengths[size_t(cursorRow)], utf16Length(cursorRowText));
    }
    return s;
}

int64_t Screen::length() const {
    return utf16Length(text);
}

int64_t Screen::lineForIndex(int64_t index) const {
    for (size_t i = lineStarts.size(); i-- > 0;) {
        if (lineStarts[i] <= index) {
            return int64_t(i);
        }
    }
    return 0;
}

int64_t Screen::cursorLine() const {
    return lineForIndex(cursor);
}

Range Screen::rangeForLine(int64_t line) const {
    if (line < 0 || line >= int64_t(lineStarts.size())) {
        return Range{NSNotFound, 0};
    }
    int64_t begin = lineStarts[size_t(line)];
    int64_t end = size_t(line) + 1 < lineStarts.size() ? lineStarts[size_t(line) + 1] - 1 : length();
    return Range{begin, end - begin};
}

std::optional<std::string> Screen::stringForRange(Range range) const {
    if (range.location == NSNotFound || range.location < 0 || range.length < 0 ||
        range.location > length() - range.length) {
        return std::nullopt;
    }
    auto from = byteOffset(text, range.location);
    auto to = byteOffset(text, range.location + range.length);
    if (!from || !to) {
        return std::nullopt;
    }
    return text.substr(*from, *to - *from);
}

} // namespace welmo::TerminalText
