/*
 * Parses absolute URLs into their parts, writes them back as text, and percent-encodes or decodes
 * the pieces. Url::parse checks the whole text for control bytes, then takes off the scheme, the
 * fragment, the query and the path, and leaves host and port in the authority; each part stays
 * percent-encoded as it stood, and text() joins them again. queryItems and setQueryItems move
 * between that stored query and decoded name/value items through percentDecoded and
 * percentEncoded. appendPath encodes one more piece onto the path.
 */
#include "core/common/Url.hpp"

#include <charconv>

namespace welmo {

namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Only valid for a character isHex accepted: OR-ing 0x20 lowers 'A'..'F' to 'a'..'f', so 'B' gives
// 11, the same as 'b'.
int hexValue(char c) {
    return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isPathCharacter(char c) {
    return isUnreserved(c) || std::string_view("!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

// A '%' needs two hex digits after it: "%4" or "%zz" fails, and so does a trailing "%". A string
// without '%' always passes.
bool escapesAreWhole(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))) {
            return false;
        }
    }
    return true;
}

// Walks UTF-8 sequences by their lead byte. It rejects stray continuation bytes, cut-off
// sequences, overlong forms (lead C0/C1, E0 with a low second byte, F0 below 90), UTF-16
// surrogates (ED above 9F) and code points above U+10FFFF (F4 above 8F, or a lead above F4).
bool isUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2) || (n == 4 && c > 0xF4)) {
            return false;
        }
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        // The second byte, read only in the 3- and 4-byte checks below. For a one-byte character
        // at the end the index falls back to i, so it never reads past the string.
        auto c1 = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
        if ((n == 3 && c == 0xE0 && c1 < 0xA0) || (n == 3 && c == 0xED && c1 > 0x9F) ||
            (n == 4 && c == 0xF0 && c1 < 0x90) || (n == 4 && c == 0xF4 && c1 > 0x8F)) {
            return false;
        }
        i += n;
    }
    return true;
}

} // namespace

// Hex digits come out in upper case, so a space becomes "%20" and byte 0xE9 becomes "%E9". With
// keepPathCharacters, '/' and the other sub-delimiters stay as they are; '%' itself is always
// encoded, as "%25".
std::string percentEncoded(std::string_view text, bool keepPathCharacters) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (keepPathCharacters ? isPathCharacter(c) : isUnreserved(c)) {
            out += c;
        } else {
            auto b = static_cast<unsigned char>(c);
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

// Rejects the input before decoding when an escape is broken. After decoding, it rejects the
// result when the bytes are not UTF-8, so "%C3%A9" decodes but "%FF" alone gives nothing.
std::optional<std::string> percentDecoded(std::string_view text) {
    if (!escapesAreWhole(text)) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // The escape is known to be whole here, so text[i + 1] and text[i + 2] exist and are
            // hex.
            out += char(hexValue(text[i + 1]) << 4 | hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    if (!isUtf8(out)) {
        return std::nullopt;
    }
    return out;
}

namespace {

// A host is a name without ":" or brackets, or one bracketed address; never raw bytes above ASCII,
// so that every accepted address reads back the same once written.
bool hostIsWellFormed(std::string_view host) {
    for (char c : host) {
        if (static_cast<unsigned char>(c) > 0x7F) {
            return false;
        }
    }
    // A bracketed host must be "[" followed by at least one character and a closing "]", with no
    // other bracket in between. "[]" fails, and so does "[a]b".
    if (!host.empty() && host.front() == '[') {
        std::string_view inside = host.substr(1);
        return inside.size() >= 2 && inside.back() == ']' &&
               inside.substr(0, inside.size() - 1).find_first_of("[]") == std::string_view::npos;
    }
    return host.find_first_of("[]:") == std::string_view::npos;
}

} // namespace

// The order matters. Control bytes are rejected over the whole text first. The fragment is cut at
// the first '#' before the query is looked for, so a '?' inside the fragment stays part of it. The
// query is cut before the path, so a '/' inside the query never starts the path.
std::optional<Url> Url::parse(std::string_view text) {
    for (char c : text) {
        // Bytes above 0x7F are not rejected here: a path or query may still hold raw UTF-8. Only
        // the host refuses them, later.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            return std::nullopt;
        }
    }
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) {
        return std::nullopt;
    }
    Url url;
    url.scheme = std::string(text.substr(0, colon));
    for (char c : url.scheme) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    std::string_view rest = text.substr(colon + 1);
    // Only URLs with an authority are accepted. "mailto:x" fails here.
    if (rest.substr(0, 2) != "//") {
        return std::nullopt;
    }
    rest.remove_prefix(2);
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (size_t question = rest.find('?'); question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    url.path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
    // The last '@' ends the user information, so "a@b@host" leaves "host". Because text() never
    // writes user information, it is lost on a round trip.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1); // user information is never used here
    }
    // A ':' followed later by ']' lies inside a bracketed address. "[::1]" therefore keeps its
    // colons, while "[::1]:8080" splits into host "[::1]" and port 8080.
    if (size_t portColon = authority.rfind(':');
        portColon != std::string_view::npos && authority.find(']', portColon) == std::string_view::npos) {
        std::string_view digits = authority.substr(portColon + 1);
        authority = authority.substr(0, portColon);
        if (!digits.empty()) {
            uint16_t port = 0;
            // Parsing into uint16_t rejects values above 65535 and any sign or trailing text. An
            // empty port, as in "host:", leaves port absent.
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
            if (ec != std::errc() || end != digits.data() + digits.size()) {
                return std::nullopt;
            }
            url.port = port;
        }
    }
    if (!hostIsWellFormed(authority)) {
        return std::nullopt;
    }
    url.host = std::string(authority);
    // An absent query or fragment is checked as the empty string, which always passes.
    if (!escapesAreWhole(url.host) || !escapesAreWhole(url.path) ||
        !escapesAreWhole(url.query.value_or("")) || !escapesAreWhole(url.fragment.value_or(""))) {
        return std::nullopt;
    }
    return url;
}

std::string Url::text() const {
    std::string out = scheme + "://" + host;
    if (port) {
        out += ':';
        out += std::to_string(*port);
    }
    out += path;
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

// Splits on every '&', so "a=1&&b" gives three items: a="1", an empty name without a value, and b
// without a value. A name that fails to decode keeps its raw text. A value that fails becomes
// absent, the same as one without "=".
std::vector<QueryItem> Url::queryItems() const {
    std::vector<QueryItem> items;
    if (!query || query->empty()) {
        return items;
    }
    std::string_view q = *query;
    while (true) {
        size_t amp = q.find('&');
        std::string_view part = q.substr(0, amp);
        size_t eq = part.find('=');
        QueryItem item;
        item.name = percentDecoded(part.substr(0, eq)).value_or(std::string(part.substr(0, eq)));
        if (eq != std::string_view::npos) {
            item.value = percentDecoded(part.substr(eq + 1));
        }
        items.push_back(std::move(item));
        if (amp == std::string_view::npos) {
            break;
        }
        q.remove_prefix(amp + 1);
    }
    return items;
}

// An empty list still leaves a query that is present but empty, so text() then ends in "?". Names
// and values use the strict unreserved set, so '&', '=' and '+' inside them are escaped.
void Url::setQueryItems(const std::vector<QueryItem>& items) {
    std::string q;
    for (const auto& item : items) {
        if (!q.empty()) {
            q += '&';
        }
        q += percentEncoded(item.name, false);
        if (item.value) {
            q += '=';
            q += percentEncoded(*item.value, false);
        }
    }
    query = std::move(q);
}

// An empty path becomes "/" plus the piece. The piece keeps its '/' as separators, so appending "a
// b/c" to "/x" gives "/x/a%20b/c".
void Url::appendPath(std::string_view more) {
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += percentEncoded(more, true);
}

} // namespace welmo
