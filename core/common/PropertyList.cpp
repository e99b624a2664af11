/*
 * Reads and writes property lists in their XML form. Reading drives expat over the whole buffer.
 * Its callbacks feed a Parser that keeps one Frame per open element and gathers text into leaf
 * frames. On each closing tag it turns the frame into a PropertyList and appends it to the
 * enclosing array, stores it under the dictionary's pending key, or makes it the result. Any
 * refusal sets `failed` and stops expat, and parsePropertyList then gives nothing. Writing walks
 * the tree recursively with Writer, escaping and checking texts as it goes, and gives nothing for
 * a value it cannot write.
 */
#include "core/common/PropertyList.hpp"

#include "core/common/Base64.hpp"
#include "platform/Files.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <expat.h>

namespace welmo {

// Nothing when this holds a kind other than a dictionary; otherwise the address of the value
// inside this list's own map.
const PropertyList* PropertyList::find(const std::string& key) const {
    const auto* d = dictionary();
    if (!d) {
        return nullptr;
    }
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

std::optional<std::string> PropertyList::stringFor(const std::string& key) const {
    const auto* v = find(key);
    if (!v || !v->string()) {
        return std::nullopt;
    }
    return *v->string();
}

namespace {

// Nesting beyond this is no real property list; refusing it keeps the destructor's recursion shallow.
constexpr size_t kMaxDepth = kPropertyListMaxDepth;

// Trims space, tab, carriage return and line feed from both ends; an all-blank text becomes empty.
std::string_view trimmed(std::string_view s) {
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) {
        return {};
    }
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Reads an optional sign, then an optional "0x" prefix, then the digits as an unsigned magnitude.
// This makes "-9223372036854775808" reachable: its magnitude is INT64_MAX + 1, which has no
// positive int64_t and is returned as INT64_MIN directly. The prefix needs a digit after it; "0x"
// alone is read as decimal and fails at the x.
std::optional<int64_t> parseInteger(std::string_view s) {
    s = trimmed(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) {
        return std::nullopt;
    }
    uint64_t magnitude = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // The whole text must be consumed: "12abc" stops at "a" and is refused, as is a magnitude past
    // uint64_t, which from_chars reports as result_out_of_range.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    if (negative) {
        if (magnitude > uint64_t(INT64_MAX) + 1) {
            return std::nullopt;
        }
        return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude);
    }
    if (magnitude > uint64_t(INT64_MAX)) {
        return std::nullopt;
    }
    return int64_t(magnitude);
}

// from_chars does not take a leading '+', so it is stripped here first; a text that is empty after
// trimming is refused.
std::optional<double> parseReal(std::string_view s) {
    s = trimmed(s);
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
    }
    double d = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return d;
}

// Accumulates 6 bits per symbol and emits a byte whenever 8 or more are held: "TWFu" gives 24 bits
// and three bytes. Whitespace is skipped anywhere, '=' only marks the end, and fewer than 8 bits
// left over at the end give no byte.
std::optional<std::string> decodeBase64(std::string_view s) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : s) {
        int v;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '+') {
            v = 62;
        } else if (c == '/') {
            v = 63;
        } else if (c == '=') {
            padding = true;
            continue;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            continue;
        } else {
            return std::nullopt;
        }
        if (padding) {
            return std::nullopt; // data after the padding
        }
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// One value per element name the parser accepts; yes and no stand for <true/> and <false/>.
enum class Kind { plist, dict, array, key, string, integer, real, date, data, yes, no };

std::optional<Kind> kindOf(std::string_view name) {
    static const std::pair<std::string_view, Kind> names[] = {
        {"plist", Kind::plist},   {"dict", Kind::dict},       {"array", Kind::array}, {"key", Kind::key},
        {"string", Kind::string}, {"integer", Kind::integer}, {"real", Kind::real},   {"date", Kind::date},
        {"data", Kind::data},     {"true", Kind::yes},        {"false", Kind::no},
    };
    for (const auto& [n, k] : names) {
        if (n == name) {
            return k;
        }
    }
    return std::nullopt;
}

// One open element: `text` collects a leaf's characters, `array` and `dict` collect a container's
// children, and `pendingKey` holds a dictionary's last <key> until its value closes.
struct Frame {
    Kind kind;
    std::string text;
    PropertyList::Array array;
    PropertyList::Dictionary dict;
    std::optional<std::string> pendingKey;
};

// sawRoot refuses a second top-level element. result is set either by the value under <plist> or
// by a bare root value.
struct Parser {
    XML_Parser xml = nullptr;
    std::vector<Frame> stack;
    std::optional<PropertyList> result;
    bool sawRoot = false;
    bool failed = false;

    // Only the first refusal stops expat; later ones just find `failed` already set.
    void fail() {
        if (!failed) {
            failed = true;
            XML_StopParser(xml, XML_FALSE);
        }
    }

    void start(const char* name) {
        auto kind = kindOf(name);
        // Unknown element names, and a new element when kMaxDepth frames are already open, are
        // refused before any frame is pushed.
        if (!kind || stack.size() >= kMaxDepth) {
            return fail();
        }
        if (stack.empty()) {
            // The root is <plist> or a bare value; a key belongs only inside a dictionary.
            if (sawRoot || *kind == Kind::key) {
                return fail();
            }
            sawRoot = true;
        } else {
            const Frame& parent = stack.back();
            bool container =
                parent.kind == Kind::plist || parent.kind == Kind::dict || parent.kind == Kind::array;
            if (!container || *kind == Kind::plist) {
                return fail();
            }
            // A dictionary alternates keys and values, starting with a key.
            if (parent.kind == Kind::dict && (*kind == Kind::key) == parent.pendingKey.has_value()) {
                return fail();
            }
            if (parent.kind != Kind::dict && *kind == Kind::key) {
                return fail();
            }
            // <plist> holds one value: once the first child has closed and set result, a second
            // child is refused.
            if (parent.kind == Kind::plist && result) {
                return fail();
            }
        }
        stack.push_back(Frame{*kind, {}, {}, {}, {}});
    }

    void text(std::string_view s) {
        if (stack.empty()) {
            return;
        }
        Frame& f = stack.back();
        // Only leaf elements keep their text. Expat may deliver one text in several chunks, so
        // they are appended.
        switch (f.kind) {
        case Kind::key:
        case Kind::string:
        case Kind::integer:
        case Kind::real:
        case Kind::date:
        case Kind::data:
            f.text.append(s);
            break;
        // Containers, <plist> and <true/>/<false/> may hold only whitespace between their
        // children.
        default:
            if (!trimmed(s).empty()) {
                fail();
            }
        }
    }

    // Moves the frame's text or children into a value. It gives nothing for a leaf whose text does
    // not parse, and the caller turns that into a refusal. A <string> keeps its text untrimmed; a
    // <date> is trimmed before parsing.
    std::optional<PropertyList> valueOf(Frame& f) {
        switch (f.kind) {
        case Kind::string:
            return PropertyList(std::move(f.text));
        case Kind::integer:
            if (auto i = parseInteger(f.text)) {
                return PropertyList(*i);
            }
            return std::nullopt;
        case Kind::real:
            if (auto d = parseReal(f.text)) {
                return PropertyList(*d);
            }
            return std::nullopt;
        case Kind::date:
            if (auto d = parseISO8601(trimmed(f.text))) {
                return PropertyList(*d);
            }
            return std::nullopt;
        case Kind::data:
            if (auto b = decodeBase64(f.text)) {
                return PropertyList(PropertyList::Data{std::move(*b)});
            }
            return std::nullopt;
        case Kind::yes:
            return PropertyList(true);
        case Kind::no:
            return PropertyList(false);
        case Kind::array:
            return PropertyList(std::move(f.array));
        case Kind::dict:
            if (f.pendingKey) {
                return std::nullopt; // a key without its value
            }
            return PropertyList(std::move(f.dict));
        // <plist> and <key> reach here only through end(), which handles both before calling this.
        default:
            return std::nullopt;
        }
    }

    void end() {
        if (failed || stack.empty()) {
            return;
        }
        // The frame is popped before its value is placed, so stack.back() is now its parent.
        Frame f = std::move(stack.back());
        stack.pop_back();
        if (f.kind == Kind::plist) {
            // An empty <plist></plist> closes with no result and is refused.
            if (!result) {
                fail();
            }
            return;
        }
        if (f.kind == Kind::key) {
            if (stack.empty()) {
                return fail();
            }
            stack.back().pendingKey = std::move(f.text);
            return;
        }
        auto v = valueOf(f);
        if (!v) {
            return fail();
        }
        if (stack.empty()) {
            result = std::move(*v); // a bare value as the root element
            return;
        }
        Frame& parent = stack.back();
        if (parent.kind == Kind::array) {
            parent.array.push_back(std::move(*v));
        } else if (parent.kind == Kind::dict) {
            // For a repeated key the later value wins: insert_or_assign replaces the earlier one.
            parent.dict.insert_or_assign(std::move(*parent.pendingKey), std::move(*v));
            parent.pendingKey.reset();
        } else {
            result = std::move(*v);
        }
    }
};

// The expat callbacks only forward to the Parser passed as user data.
void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char**) {
    static_cast<Parser*>(user)->start(name);
}
void XMLCALL onEnd(void* user, const XML_Char*) {
    static_cast<Parser*>(user)->end();
}
void XMLCALL onText(void* user, const XML_Char* s, int len) {
    static_cast<Parser*>(user)->text(std::string_view(s, size_t(len)));
}
// The standard plist DOCTYPE names an external DTD, which is never fetched; an internal subset
// could declare entities, so it is refused outright.
void XMLCALL onDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int hasInternalSubset) {
    if (hasInternalSubset) {
        static_cast<Parser*>(user)->fail();
    }
}
// Any entity declaration is refused, so no text in the document can expand from one.
void XMLCALL onEntity(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                      const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Parser*>(user)->fail();
}
// A reference to an entity the parser did not define is refused rather than passed over.
void XMLCALL onSkippedEntity(void* user, const XML_Char*, int) {
    static_cast<Parser*>(user)->fail();
}

} // namespace

std::optional<PropertyList> parsePropertyList(std::string_view bytes) {
    // Binary lists begin with the text "bplist" and are refused before expat sees them.
    if (bytes.substr(0, 6) == "bplist") {
        return std::nullopt;
    }
    if (bytes.size() > kPropertyListMaxBytes) {
        return std::nullopt;
    }
    Parser p;
    p.xml = XML_ParserCreate(nullptr);
    if (!p.xml) {
        return std::nullopt;
    }
    XML_SetUserData(p.xml, &p);
    // Parameter entities are never parsed, so a DTD named in the DOCTYPE is not read.
    XML_SetParamEntityParsing(p.xml, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(p.xml, onStart, onEnd);
    XML_SetCharacterDataHandler(p.xml, onText);
    XML_SetStartDoctypeDeclHandler(p.xml, onDoctype);
    XML_SetEntityDeclHandler(p.xml, onEntity);
    XML_SetSkippedEntityHandler(p.xml, onSkippedEntity);
    // The whole document is parsed as one final chunk; the size check above keeps its length
    // within int.
    auto status = XML_Parse(p.xml, bytes.data(), int(bytes.size()), XML_TRUE);
    XML_ParserFree(p.xml);
    // Elements still open at the end also mean a malformed document.
    if (status != XML_STATUS_OK || p.failed || !p.stack.empty()) {
        return std::nullopt;
    }
    return std::move(p.result);
}

std::optional<PropertyList> readPropertyList(const std::string& path) {
    auto bytes = platform::readFile(path);
    if (!bytes) {
        return std::nullopt;
    }
    return parsePropertyList(*bytes);
}

} // namespace welmo

namespace welmo {
namespace {

// XML 1.0 carries tab, line feed, carriage return and everything from U+0020 on except the
// surrogates and U+FFFE/U+FFFF; a text with anything else cannot be written faithfully.
bool appendEscaped(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        // A single byte below 0x80: control bytes other than tab, line feed and carriage return
        // fail, and the markup characters become entity references.
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                return false;
            }
            switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\r':
                out += "&#13;"; // a literal one would read back as a line feed
                break;
            default:
                out += char(c);
            }
            ++i;
            continue;
        }
        // The lead byte gives the sequence length: 110xxxxx means two, 1110xxxx three, 11110xxx
        // four. A continuation byte (10xxxxxx) as a lead gives 0 and fails, as does a lead past
        // F4.
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (n == 0 || c > 0xF4 || i + n > text.size()) {
            return false;
        }
        // Keeps only the lead byte's payload bits: for n = 3 the mask is 0xFF >> 4 = 0x0F, so E2
        // contributes 2. Each continuation byte then adds six more bits.
        uint32_t cp = c & (0xFF >> (n + 1));
        for (size_t k = 1; k < n; ++k) {
            auto t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80) {
                return false;
            }
            cp = cp << 6 | (t & 0x3F);
        }
        // A code point encoded in more bytes than it needs is refused; for example, C0 80 decodes
        // to 0 with n = 2.
        bool overlong = (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) {
            return false;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return true;
}

// The shortest decimal text that reads back as the same double; whole numbers keep a ".0" out, as
// other writers of the format do ("1", "0.5", "0.34509803921568627").
std::string realText(double d) {
    char buf[64];
    // to_chars without a format gives the shortest text that reads back to the same double; 64
    // bytes is more than the longest such text needs.
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Emits one element per line, indented with tabs to its depth. value() returns false at the first
// thing it cannot write, and the caller then discards the partial text.
struct Writer {
    std::string out;

    void indent(size_t depth) { out.append(depth, '\t'); }

    bool value(const PropertyList& p, size_t depth) {
        // Checked before any output, so a list nested deeper than the reader accepts is not
        // written.
        if (depth > kMaxDepth) {
            return false;
        }
        indent(depth);
        const auto& v = p.value();
        if (auto s = std::get_if<std::string>(&v)) {
            out += "<string>";
            if (!appendEscaped(out, *s)) {
                return false;
            }
            out += "</string>\n";
        } else if (auto i = std::get_if<int64_t>(&v)) {
            out += "<integer>" + std::to_string(*i) + "</integer>\n";
        } else if (auto d = std::get_if<double>(&v)) {
            if (!std::isfinite(*d)) {
                return false;
            }
            out += "<real>" + realText(*d) + "</real>\n";
        } else if (auto b = std::get_if<bool>(&v)) {
            out += *b ? "<true/>\n" : "<false/>\n";
        } else if (auto date = std::get_if<Date>(&v)) {
            out += "<date>" + iso8601(*date) + "</date>\n";
        } else if (auto data = std::get_if<PropertyList::Data>(&v)) {
            out += "<data>" +
                   base64Encoded(
                       ByteView(reinterpret_cast<const uint8_t*>(data->bytes.data()), data->bytes.size())) +
                   "</data>\n";
        } else if (auto array = std::get_if<PropertyList::Array>(&v)) {
            // Empty containers are written self-closed; expat reports <array/> as a start and an
            // end, so the reader takes it like an open-close pair.
            if (array->empty()) {
                out += "<array/>\n";
                return true;
            }
            out += "<array>\n";
            for (const auto& e : *array) {
                if (!value(e, depth + 1)) {
                    return false;
                }
            }
            indent(depth);
            out += "</array>\n";
        } else if (auto dict = std::get_if<PropertyList::Dictionary>(&v)) {
            if (dict->empty()) {
                out += "<dict/>\n";
                return true;
            }
            out += "<dict>\n";
            // Keys come out in the std::map's byte order, so equal lists always write equal text.
            for (const auto& [key, e] : *dict) {
                indent(depth + 1);
                out += "<key>";
                if (!appendEscaped(out, key)) {
                    return false;
                }
                out += "</key>\n";
                if (!value(e, depth + 1)) {
                    return false;
                }
            }
            indent(depth);
            out += "</dict>\n";
        }
        return true;
    }
};

} // namespace

std::optional<std::string> writePropertyList(const PropertyList& list) {
    Writer w;
    // The header and the <plist> wrapper go first and the closing tag goes on only after the whole
    // tree succeeds.
    w.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    if (!w.value(list, 0)) {
        return std::nullopt;
    }
    w.out += "</plist>\n";
    return std::move(w.out);
}

} // namespace welmo
