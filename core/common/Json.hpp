#pragma once
// The store's JSON form: one writer (sorted keys, compact, "\/", whole-second dates) and strict
// typed readers that refuse a record on any missing required key or wrongly typed value.

#include "core/common/Date.hpp"
#include "core/common/JsonScan.hpp"
#include "core/common/Record.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace welmo::json {

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct EncodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Compact text with keys sorted byte-wise and "/" escaped; invalid UTF-8 becomes U+FFFD.
// Throws EncodeError for a non-finite number.
std::string write(const Value& value);

// The same writer in other styles (the AI-facing summaries write "/" plainly and may indent).
struct WriteStyle {
    bool escapeSlash = true;
    bool pretty = false;          // two-space indent, " : " between key and value
    bool nonFiniteAsNull = false; // else EncodeError
};
std::string write(const Value& value, const WriteStyle& style);

// Deeper nesting is refused while parsing, before any of it is built: every reader, writer and
// copy of a tree walks it recursively, and no file or message of ours or of other tools comes near.
inline constexpr size_t kMostDepth = 512;

struct ParseOptions {
    // Numbers the writer would spell otherwise (integers beyond 64 bits, "1.50", "2e3") are kept as
    // their text (see numberText), so that rewriting another program's file changes none of them.
    bool keepNumberText = false;
};

struct Parsed {
    std::optional<Value> value; // nothing when refused
    bool tooDeep = false;       // refused for nesting deeper than kMostDepth, not for its syntax
};

// Parses a whole document; nothing when it is not valid JSON or nests deeper than kMostDepth.
std::optional<Value> parse(std::string_view text, const ParseOptions& options = {});
// The same, saying why a text was refused.
Parsed parseChecked(std::string_view text, const ParseOptions& options = {});

// A number kept as its text: the text, else nothing. The writers put it out as it is.
std::optional<std::string_view> numberText(const Value& value);

// Appends a JSON string literal to out; shared by every writer of the project.
void appendString(std::string& out, std::string_view text, bool escapeSlash = true);

namespace detail {
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct Unwrapped { using type = T; };
template <class T> struct Unwrapped<std::optional<T>> { using type = T; };
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsStringMap : std::false_type {};
template <class T> struct IsStringMap<std::map<std::string, T>> : std::true_type {};

// Records and enums with raw texts: their ADL `to_json`/`from_json` (see WELMO_RECORD).
template <class T>
concept HasCoders = requires(Value& out, const Value& in, const T& value, T& target) {
    to_json(out, value);
    from_json(in, target);
};
template <class T>
concept RecordLike = std::is_enum_v<T> ||
    (std::is_class_v<T> && !std::is_same_v<T, Value> && !std::is_convertible_v<const T&, std::string_view>);

// Whether the store form knows the type: scalars, texts, dates, lists, text-keyed maps, optionals
// and types with coders.
template <class T> constexpr bool codable() {
    if constexpr (IsOptional<T>::value || IsVector<T>::value) {
        return codable<typename T::value_type>();
    } else if constexpr (IsStringMap<T>::value) {
        return codable<typename T::mapped_type>();
    } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                         std::is_same_v<T, Date>) {
        return true;
    } else {
        return HasCoders<T>;
    }
}

[[noreturn]] void fail(std::string_view what);
int64_t integerIn(const Value& v, int64_t lo, int64_t hi);
uint64_t unsignedIn(const Value& v, uint64_t hi);

// Pieces of the store form appended to a text, as write() spells them (non-finite numbers throw).
void appendTree(std::string& out, const Value& value);
void appendInteger(std::string& out, int64_t value);
void appendUnsigned(std::string& out, uint64_t value);
void appendDouble(std::string& out, double value);

// A type's writer straight to text, set by the macros of its field table or raw values at start-up.
// Coders written by hand have none: such a type is written through its tree.
template <class T> struct Streamer {
    static inline void (*write)(std::string& out, const T& value) = nullptr;
};
template <class T> bool setStreamer(void (*write)(std::string& out, const T& value)) {
    Streamer<T>::write = write;
    return true;
}

// A type's quick reader (see quickDecode), set the same way; none for coders written by hand.
template <class T> struct QuickReader {
    static inline bool (*read)(Scanner& s, T& value, int depth) = nullptr;
};
template <class T> bool setQuickReader(bool (*read)(Scanner& s, T& value, int depth)) {
    QuickReader<T>::read = read;
    return true;
}
} // namespace detail

// One value, strictly typed. Records are read through their ADL `from_json(const Value&, T&)`.
template <class T> T get(const Value& v) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) {
            detail::fail("expected a Boolean");
        }
        return v.get<bool>();
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return T(detail::integerIn(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    } else if constexpr (std::is_integral_v<T>) {
        return T(detail::unsignedIn(v, std::numeric_limits<T>::max()));
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!v.is_number()) {
            detail::fail("expected a number");
        }
        return v.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) {
            detail::fail("expected a string");
        }
        return v.get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, Date>) {
        if (!v.is_string()) {
            detail::fail("expected a date");
        }
        auto d = parseISO8601(v.get_ref<const std::string&>());
        if (!d) {
            detail::fail("bad date");
        }
        return *d;
    } else if constexpr (detail::IsVector<T>::value) {
        if (!v.is_array()) {
            detail::fail("expected an array");
        }
        T out;
        out.reserve(v.size());
        for (const auto& e : v) {
            out.push_back(get<typename T::value_type>(e));
        }
        return out;
    } else if constexpr (detail::IsStringMap<T>::value) {
        if (!v.is_object()) {
            detail::fail("expected an object");
        }
        T out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            out.emplace(it.key(), get<typename T::mapped_type>(it.value()));
        }
        return out;
    } else if constexpr (std::is_enum_v<T>) {
        static_assert(detail::HasCoders<T>,
                      "no JSON coders for this enum: declare WELMO_RECORD(Enum) next to "
                      "it and define them with WELMO_RAW_VALUES in its .cpp");
        T out{};
        from_json(v, out);
        return out;
    } else {
        static_assert(detail::HasCoders<T>,
                      "no JSON coders for this type: declare WELMO_RECORD(Type) next to "
                      "it and define them with WELMO_FIELDS in its .cpp");
        if (!v.is_object()) {
            detail::fail("expected an object");
        }
        T out{};
        from_json(v, out);
        return out;
    }
}

template <class T> T required(const Value& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) {
        detail::fail(std::string("missing key ") + key);
    }
    return get<T>(*it);
}

// A missing key or a null value is absent; any other value must have the right type.
template <class T> std::optional<T> optional(const Value& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) {
        return std::nullopt;
    }
    return get<T>(*it);
}

// The JSON value of one field. Records go through their ADL `to_json(Value&, const T&)`.
template <class T> Value toValue(const T& v) {
    if constexpr (std::is_same_v<T, Date>) {
        return iso8601(v);
    } else if constexpr (detail::IsVector<T>::value) {
        Value a = Value::array();
        for (const auto& e : v) {
            a.push_back(toValue(e));
        }
        return a;
    } else if constexpr (detail::IsStringMap<T>::value) {
        Value o = Value::object();
        for (const auto& [k, e] : v) {
            o[k] = toValue(e);
        }
        return o;
    } else if constexpr (detail::RecordLike<T>) {
        static_assert(detail::HasCoders<T>,
                      "no JSON coders for this type: declare WELMO_RECORD(Type) next to "
                      "it and define them in its .cpp");
        Value j;
        to_json(j, v);
        return j;
    } else {
        return Value(v);
    }
}

template <class T> void put(Value& obj, const char* key, const T& v) {
    if constexpr (detail::IsOptional<T>::value) {
        if (v) {
            obj[key] = toValue(*v);
        }
    } else {
        obj[key] = toValue(v);
    }
}

// Appends what write(toValue(value)) gives, without the tree wherever the types allow: the status
// file is written every few seconds, and building its tree cost more than writing it. Throws what
// write throws.
template <class T> void append(std::string& out, const T& v) {
    if constexpr (std::is_same_v<T, Value>) {
        detail::appendTree(out, v);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        detail::appendInteger(out, int64_t(v));
    } else if constexpr (std::is_integral_v<T>) {
        detail::appendUnsigned(out, uint64_t(v));
    } else if constexpr (std::is_floating_point_v<T>) {
        detail::appendDouble(out, double(v));
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        appendString(out, v);
    } else if constexpr (std::is_same_v<T, Date>) {
        appendString(out, iso8601(v));
    } else if constexpr (detail::IsVector<T>::value) {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) {
                out += ',';
            }
            first = false;
            ::welmo::json::append(out, e);
        }
        out += ']';
    } else if constexpr (detail::IsStringMap<T>::value) {
        out += '{';
        bool first = true;
        for (const auto& [k, e] : v) {
            if (!first) {
                out += ',';
            }
            first = false;
            appendString(out, k);
            out += ':';
            ::welmo::json::append(out, e);
        }
        out += '}';
    } else if constexpr (detail::RecordLike<T>) {
        static_assert(detail::HasCoders<T>,
                      "no JSON coders for this type: declare WELMO_RECORD(Type) next to "
                      "it and define them in its .cpp");
        if (auto write = detail::Streamer<T>::write) {
            write(out, v);
        } else {
            Value j;
            to_json(j, v);
            detail::appendTree(out, j);
        }
    } else {
        detail::appendTree(out, Value(v));
    }
}

// A whole record in the store form into `out`, reusing its room; false, with `out` empty, when a
// number is not finite or an enum value has no raw text.
template <class T> bool encodeInto(std::string& out, const T& record) {
    out.clear();
    try {
        ::welmo::json::append(out, record);
        return true;
    } catch (const std::exception&) {
        out.clear();
        return false;
    }
}

// Whole records in the store form; encode gives nothing when a number is not finite.
template <class T> std::optional<std::string> encode(const T& record) {
    std::string out;
    if (!encodeInto(out, record)) {
        return std::nullopt;
    }
    return out;
}

// The same bytes through the whole tree, as encode wrote them before it streamed; kept to check
// and measure the streaming writer against.
template <class T> std::optional<std::string> encodeThroughTree(const T& record) {
    try {
        return write(toValue(record));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace detail {

// One value read straight from the text as get<T> would read it from the tree; false when unsure.
template <class T> bool scanValue(Scanner& s, T& out, int depth) {
    if (depth >= kSkipDepth) {
        return false;
    }
    if constexpr (std::is_same_v<T, bool>) {
        out = s.peek('t');
        return s.word(out ? "true" : "false");
    } else if constexpr (std::is_integral_v<T>) {
        // Only the plain spelling of an integer in the type's range; the tree also takes "3.0", and
        // refuses "-0" for an unsigned type.
        std::string_view text;
        bool integral = false;
        if (!s.number(text, integral) || !integral || (std::is_unsigned_v<T> && text[0] == '-')) {
            return false;
        }
        std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t> v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v > std::numeric_limits<T>::max()) {
            return false;
        }
        if constexpr (std::is_signed_v<T>) {
            if (v < std::numeric_limits<T>::min()) {
                return false;
            }
        }
        out = T(v);
        return true;
    } else if constexpr (std::is_same_v<T, double>) {
        // The tree reads "-0" as the integer 0, so as +0.0.
        std::string_view text;
        bool integral = false;
        if (!s.number(text, integral) || text == "-0") {
            return false;
        }
        auto r = std::from_chars(text.data(), text.data() + text.size(), out);
        return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(out);
    } else if constexpr (std::is_same_v<T, std::string>) {
        std::string_view raw;
        bool escaped = false;
        if (!s.string(&raw, &escaped)) {
            return false;
        }
        out = escaped ? unescaped(raw) : std::string(raw);
        return true;
    } else if constexpr (std::is_same_v<T, Date>) {
        std::string text;
        if (!scanValue(s, text, depth)) {
            return false;
        }
        auto d = parseISO8601(text);
        if (!d) {
            return false;
        }
        out = *d;
        return true;
    } else if constexpr (IsVector<T>::value) {
        if (!s.take('[')) {
            return false;
        }
        out.clear();
        if (s.take(']')) {
            return true;
        }
        do {
            typename T::value_type element{};
            if (!scanValue(s, element, depth + 1)) {
                return false;
            }
            out.push_back(std::move(element));
        } while (s.take(','));
        return s.take(']');
    } else if constexpr (IsStringMap<T>::value) {
        if (!s.take('{')) {
            return false;
        }
        out.clear();
        if (s.take('}')) {
            return true;
        }
        do {
            std::string key;
            typename T::mapped_type value{};
            // A key twice is the tree's to settle.
            if (!scanValue(s, key, depth + 1) || !s.take(':') || !scanValue(s, value, depth + 1) ||
                !out.emplace(std::move(key), std::move(value)).second) {
                return false;
            }
        } while (s.take(','));
        return s.take('}');
    } else if constexpr (RecordLike<T>) {
        auto read = QuickReader<T>::read;
        return read && read(s, out, depth);
    } else {
        return false;
    }
}

} // namespace detail

// A record read straight from its text, without the tree, where that surely gives what decode
// gives; nothing when unsure: anything unusual (an escaped key, a key twice, a number the tree
// would read another way, a type with hand-written coders) is left to decode, which has the last
// word. The status file's readers use it where a start of the tool counts.
template <class T> std::optional<T> quickDecode(std::string_view text) {
    Scanner s(text);
    T out{};
    if (!detail::scanValue(s, out, 0)) {
        return std::nullopt;
    }
    s.space();
    if (!s.atEnd()) {
        return std::nullopt;
    }
    return out;
}

template <class T> std::optional<T> decode(std::string_view text) {
    auto v = parse(text);
    if (!v) {
        return std::nullopt;
    }
    try {
        return get<T>(*v);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace welmo::json
