/*
 * Reads what programs in a pane send and decides what a click on a link does. parseOsc1337 splits
 * a payload at its first "=" and turns a known key into one Osc1337 command, checking each value:
 * path length, base64 and UTF-8 with a size cap, or a cursor number from 0 to 2. decideLink runs a
 * clicked text through urlScheme, the file-address readers, TerminalText::fileLink and isProgram
 * to choose opening, asking or beeping. The question text passes the target through shownTarget,
 * so hidden characters appear as code points. linkCandidate picks the word under a click from a
 * term::Line, and clipboardText passes a program's clipboard write only when validUtf8 accepts it.
 */
#include "Tovik_Welmo/terminal/model/TerminalEscapeExtras.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "core/common/Base64.hpp"
#include "term/text/TerminalText.hpp"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <sys/stat.h>

namespace welmo::TerminalExtras {

namespace {

// Each byte is cast to unsigned char before std::tolower, since a negative char is outside that
// function's domain.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A "file:" address: the local path it names ("file:///a%20b" → "/a b"), or that it names another
// machine's file, or that it cannot be read.
struct FileAddress {
    enum class Kind { local, remote, unreadable };
    Kind kind = Kind::unreadable;
    std::string path;
};

std::optional<std::string> filePath(std::string_view url);

// The text must start with "file:", because substr(5) throws on anything shorter; decideLink calls
// this only after urlScheme gave "file". Only the host is read here. A named host other than
// localhost makes the address remote before any path is decoded. Everything else goes to filePath,
// and its failure leaves the default unreadable kind.
FileAddress fileAddress(std::string_view url) {
    std::string_view rest = url.substr(5); // after "file:"
    if (rest.substr(0, 2) == "//") {
        size_t slash = rest.find('/', 2);
        std::string_view host = rest.substr(2, slash == std::string_view::npos ? slash : slash - 2);
        if (!host.empty() && host != "localhost") {
            return {FileAddress::Kind::remote, {}};
        }
    }
    auto path = filePath(url);
    if (!path) {
        return {};
    }
    return {FileAddress::Kind::local, std::move(*path)};
}

// "file:///a%20b" → "/a b"; none for anything but a readable local file address. A decoded control
// character (a NUL would cut the path short for the system) makes it unreadable.
std::optional<std::string> filePath(std::string_view url) {
    std::string_view rest = url.substr(5); // after "file:"
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        if (slash == std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") {
            return std::nullopt;
        }
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest.front() != '/') {
        return std::nullopt;
    }
    std::string out;
    for (size_t i = 0; i < rest.size(); ++i) {
        // An escape needs two characters after the "%". A "%4" at the end falls to the next branch
        // and is refused. Example: "%20" is read in base 16 as 0x20, a space.
        if (rest[i] == '%' && i + 2 < rest.size()) {
            int v = 0;
            auto [p, ec] = std::from_chars(rest.data() + i + 1, rest.data() + i + 3, v, 16);
            if (ec != std::errc() || p != rest.data() + i + 3) {
                return std::nullopt;
            }
            if (v < 0x20 || v == 0x7f) {
                return std::nullopt;
            }
            out += char(v);
            i += 2;
        } else if (rest[i] == '%') {
            return std::nullopt;
        } else if (rest[i] == '?' || rest[i] == '#') {
            break;
        } else if (static_cast<unsigned char>(rest[i]) < 0x20 || rest[i] == 0x7f) {
            return std::nullopt;
        } else {
            out += rest[i];
        }
    }
    return out;
}

} // namespace

// The payload is copied once so that key and value can be cut with find and substr. A payload with
// no "=" is all key with an empty value, so "SetMark" and "SetMark=x" both set a mark. Any key not
// matched below leaves the kind ignored.
Osc1337 parseOsc1337(std::string_view payload) {
    std::string text(payload);
    size_t eq = text.find('=');
    std::string key = eq == std::string::npos ? text : text.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    Osc1337 out;
    if (key == "SetMark") {
        out.kind = Osc1337::Kind::setMark;
    } else if (key == "CurrentDir") {
        // Longer than any path the system takes: names no folder.
        if (value.size() <= PATH_MAX) {
            out.kind = Osc1337::Kind::currentDir;
            out.text = value;
        }
    } else if (key == "SetBadgeFormat") {
        // The kind is set before decoding. A value that is not base64, not valid UTF-8 or longer
        // than kMaxBadgeFormatBytes still gives badgeFormat, with empty text.
        out.kind = Osc1337::Kind::badgeFormat;
        if (auto bytes = base64Decoded(value)) {
            std::string decoded(bytes->begin(), bytes->end());
            // The badge is drawn large over the pane: a longer text is taken as no format.
            if (validUtf8(decoded) && decoded.size() <= kMaxBadgeFormatBytes) {
                out.text = std::move(decoded);
            }
        }
    } else if (key == "RequestAttention") {
        out.kind = Osc1337::Kind::attention;
        // Any value other than exactly "once", the empty one included, makes the request critical.
        out.critical = value != "once";
    } else if (key == "StealFocus") {
        out.kind = Osc1337::Kind::stealFocus;
    } else if (key == "ClearScrollback") {
        out.kind = Osc1337::Kind::clearScrollback;
    } else if (key == "CursorShape") {
        int n = -1;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The whole value must be one number's digits, and only 0, 1 and 2 name a shape, so "3" or
        // "1x" leave the payload ignored.
        if (ec == std::errc() && p == value.data() + value.size() && !value.empty() && value[0] != '+') {
            static const term::CursorStyle styles[] = {term::CursorStyle::BlinkingBlock,
                                                       term::CursorStyle::BlinkingBar,
                                                       term::CursorStyle::BlinkingUnderline};
            if (n >= 0 && n <= 2) {
                out.kind = Osc1337::Kind::cursorShape;
                out.cursor = styles[n];
            }
        }
    }
    return out;
}

std::optional<std::string> urlScheme(std::string_view text) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
        return std::nullopt;
    }
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) {
        return std::nullopt;
    }
    for (size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    // This checks the whole text, not only the scheme, so a link with a space or line break
    // anywhere in it has no scheme.
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            return std::nullopt;
        }
    }
    return lower(text.substr(0, colon));
}

// stat follows symbolic links, so a link to a program counts as a program. A missing path or a
// folder is not one.
bool isProgram(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        return false;
    }
    // Any execute bit counts, whether for owner, group or others.
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
        return true;
    }
    // Files the desktop's default handler runs rather than shows: desktop entries, Java archives,
    // Windows programs (through Wine), self-running packages.
    static const char* const kRunByHandler[] = {".desktop", ".jar", ".exe",      ".msi", ".bat",
                                                ".cmd",     ".com", ".appimage", ".run"};
    // The whole path is lower-cased, so "Setup.EXE" matches ".exe".
    std::string name = lower(path);
    for (const char* extension : kRunByHandler) {
        if (endsWith(name, extension)) {
            return true;
        }
    }
    return false;
}

LinkDecision decideLink(const std::string& link, const std::optional<std::string>& cwd) {
    using A = LinkDecision::Action;
    auto scheme = urlScheme(link);
    if (scheme && (*scheme == "http" || *scheme == "https")) {
        // Only with a host: "http:foo" names nothing.
        if (link.size() > scheme->size() + 3 && link.compare(scheme->size(), 3, "://") == 0) {
            return {A::openUrl, link};
        }
        return {A::beep, {}};
    }
    if (scheme && *scheme == "mailto") {
        return {A::openUrl, link};
    }
    if (scheme && *scheme == "file") {
        auto address = fileAddress(link);
        if (address.kind == FileAddress::Kind::remote) {
            return {A::ask, link};
        }
        if (address.kind == FileAddress::Kind::unreadable) {
            return {A::beep, {}};
        }
        // No cwd is passed, because filePath already required the path to start with "/".
        if (auto found = TerminalText::fileLink(address.path, std::nullopt)) {
            // An existing file that would run instead of being shown is asked about rather than
            // opened.
            return {isProgram(*found) ? A::ask : A::openFile, *found};
        }
        return {A::beep, {}};
    }
    // A path first: "main.c:12" reads like an address but names a file.
    if (auto found = TerminalText::fileLink(link, cwd)) {
        return {isProgram(*found) ? A::ask : A::openFile, *found};
    }
    if (scheme) {
        return {A::ask, link};
    }
    return {A::beep, {}};
}

std::string askToOpenTitle() {
    return localized("Открыть ссылку?");
}

// Walks the text by UTF-8 lead byte without checking continuation bytes. A stray continuation
// byte, or a lead whose sequence would run past the end, is taken as one byte. Example
// "\xE2\x80\xAE": n is 3, cp starts at 0x02, then becomes 0x80, then 0x202E, a direction override,
// so "<U+202E>" is written. Visible characters are copied as their original bytes.
std::string shownTarget(const std::string& target) {
    std::string out;
    for (size_t i = 0; i < target.size();) {
        auto c = static_cast<unsigned char>(target[i]);
        size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + n > target.size()) {
            n = 1;
        }
        // 0xFF >> (n + 1) keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four.
        char32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
        for (size_t k = 1; k < n; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(target[i + k]) & 0x3F);
        }
        // Hidden are: C0 and C1 controls with DEL, the Arabic letter mark, zero-width and
        // direction marks, embeddings and overrides, the word joiner and the isolates, and the
        // byte-order mark.
        bool hidden = cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x61C ||
                      (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
                      (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
        if (hidden) {
            char code[16];
            // Every hidden code point is at most 0xFEFF, so four hex digits and the 16-byte buffer
            // always suffice; a tab becomes "<U+0009>".
            std::snprintf(code, sizeof code, "<U+%04X>", unsigned(cp));
            out += code;
        } else {
            out.append(target, i, n);
        }
        i += n;
    }
    return out;
}

// The target goes through shownTarget, so the question cannot hide a reversed or invisible part of
// the name.
std::string askToOpenText(const std::string& target) {
    return localized("Программа в терминале показала ссылку на «") + shownTarget(target) +
           localized("». Это не веб-адрес и не обычный файл: открывайте, только если доверяете ей.");
}

std::string openButton() {
    return localized("Открыть");
}

// Accepts only shortest-form UTF-8 up to U+10FFFF without surrogates. Lead bytes C0, C1 and F5–FF
// are refused at once, and the checks after decoding refuse overlong three- and four-byte forms.
// Example: "\xED\xA0\x80" decodes to 0xD800 and is refused. An empty text is valid.
bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // n continuation bytes must follow, and i + n is the index of the last one, so it must lie
        // inside the text.
        if (i + n >= s.size()) {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

// A valid write is returned unchanged; any invalid byte sequence rejects the whole write.
std::optional<std::string> clipboardText(std::string_view bytes) {
    if (!validUtf8(bytes)) {
        return std::nullopt;
    }
    return std::string(bytes);
}

} // namespace welmo::TerminalExtras

#include "term/engine/Line.hpp"

namespace welmo::TerminalExtras {

std::string linkCandidate(const term::Line& line, int column) {
    auto blank = [&](int c) {
        // Counting zero-width cells as non-blank lets a word run on across wide characters.
        if (line.cell(c).width == 0) {
            return false; // the second half of a wide character
        }
        std::string t = line.cellText(c);
        return t.empty() || t == " " || t == "\t";
    };
    int n = line.cellCount();
    if (column < 0 || column >= n || blank(column)) {
        return {};
    }
    int from = column;
    while (from > 0 && !blank(from - 1)) {
        --from;
    }
    int to = column + 1;
    while (to < n && !blank(to)) {
        ++to;
    }
    std::string word = line.text(from, to, true);
    const std::string_view open = "(<[{\"'`", close = ")>]}\"'`.,;!?";
    while (!word.empty() && open.find(word.front()) != std::string_view::npos) {
        word.erase(0, 1);
    }
    while (!word.empty() && close.find(word.back()) != std::string_view::npos) {
        word.pop_back();
    }
    return word;
}

} // namespace welmo::TerminalExtras
