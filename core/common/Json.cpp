#include "core/common/Json.hpp"

#include "core/common/Numbers.hpp"

#include <array>
#include <charconv>
#include <utility>
#include <vector>

namespace welmo::json {

namespace detail {

void fail(std::string_view what) {
    throw DecodeError(std::string(what));
}

int64_t integerIn(const Value& v, int64_t lo, int64_t hi) {
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > uint64_t(hi)) {
            fail("integer out of range");
        }
        return int64_t(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<int64_t>();
        if (i < lo || i > hi) {
            fail("integer out of range");
        }
        return i;
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // An integral value written with a fraction part ("3.0") is still that integer.
        if (std::isfinite(d) && d == std::trunc(d) && d >= double(lo) && d <= double(hi) &&
            std::fabs(d) < 9007199254740992.0) {
            return int64_t(d);
        }
        fail("not an integer");
    }
    fail("expected an integer");
}

uint64_t unsignedIn(const Value& v, uint64_t hi) {
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > hi) {
            fail("integer out of range");
        }
        return u;
    }
    if (v.is_number_integer()) {
        fail("integer out of range"); // negative
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && d >= 0 && d <= double(hi) && d < 9007199254740992.0) {
            return uint64_t(d);
        }
        fail("not an integer");
    }
    fail("expected an integer");
}

} // namespace detail

namespace {

// Marks a binary value as a number kept as its text; JSON text itself never yields binary values.
constexpr std::uint8_t kNumberTextSubtype = 'N';

// Builds the tree as nlohmann's own reader does, but refuses nesting beyond kMostDepth before
// building any of it, and can keep numbers as their text.
class TreeBuilder {
  public:
    explicit TreeBuilder(const ParseOptions& options) : options_(options) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Value::number_integer_t value) { return add(value); }
    bool number_unsigned(Value::number_unsigned_t value) { return add(value); }
    bool number_float(Value::number_float_t value, const std::string& text) {
        if (options_.keepNumberText && formatShortest(value) != text) {
            return add(
                Value::binary(Value::binary_t::container_type(text.begin(), text.end()), kNumberTextSubtype));
        }
        return add(value);
    }
    bool string(std::string& value) { return add(std::move(value)); }
    bool binary(Value::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Value::value_t::object); }
    bool key(std::string& key) {
        slot_ = &(*open_.back())[std::move(key)];
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Value::value_t::array); }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }

    Value root;
    bool tooDeep = false;

  private:
    // Where the next value goes: the root, the end of the open list, or the key just read.
    template <class T> Value* add(T&& value) {
        if (open_.empty()) {
            root = Value(std::forward<T>(value));
            return &root;
        }
        Value& parent = *open_.back();
        if (parent.is_array()) {
            parent.emplace_back(std::forward<T>(value));
            return &parent.back();
        }
        *slot_ = Value(std::forward<T>(value));
        return slot_;
    }
    bool open(Value::value_t type) {
        if (open_.size() >= kMostDepth) {
            tooDeep = true;
            return false;
        }
        open_.push_back(add(type));
        return true;
    }

    const ParseOptions& options_;
    std::vector<Value*> open_; // the containers still open, outermost first
    Value* slot_ = nullptr;
};

// Length of a valid UTF-8 sequence starting at s[i], or 0.
size_t utf8Length(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    if (n == 2 && c < 0xC2) {
        return 0;
    }
    if (n == 3) {
        unsigned c1 = b(i + 1);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) {
            return 0;
        }
    }
    if (n == 4) {
        unsigned c1 = b(i + 1);
        if ((c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90)) {
            return 0;
        }
    }
    return n;
}

void appendNumber(std::string& out, const Value& v, const WriteStyle& style) {
    if (v.is_number_unsigned()) {
        detail::appendUnsigned(out, v.get<uint64_t>());
    } else if (v.is_number_integer()) {
        detail::appendInteger(out, v.get<int64_t>());
    } else {
        double d = v.get<double>();
        if (!std::isfinite(d) && style.nonFiniteAsNull) {
            out += "null";
            return;
        }
        detail::appendDouble(out, d);
    }
}

void newline(std::string& out, const WriteStyle& style, int depth) {
    if (style.pretty) {
        out += '\n';
        out.append(size_t(depth) * 2, ' ');
    }
}

void appendValue(std::string& out, const Value& v, const WriteStyle& style, int depth) {
    switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
        out += "null";
        break;
    case Value::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
        appendNumber(out, v, style);
        break;
    case Value::value_t::string:
        appendString(out, v.get_ref<const std::string&>(), style.escapeSlash);
        break;
    case Value::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) {
                out += ',';
            }
            first = false;
            newline(out, style, depth + 1);
            appendValue(out, e, style, depth + 1);
        }
        if (!v.empty()) {
            newline(out, style, depth);
        }
        out += ']';
        break;
    }
    case Value::value_t::object: {
        // The object map keeps its keys in byte order already.
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) {
                out += ',';
            }
            first = false;
            newline(out, style, depth + 1);
            appendString(out, it.key(), style.escapeSlash);
            out += style.pretty ? " : " : ":";
            appendValue(out, it.value(), style, depth + 1);
        }
        if (!v.empty()) {
            newline(out, style, depth);
        }
        out += '}';
        break;
    }
    case Value::value_t::binary:
        if (auto text = numberText(v)) {
            out += *text;
            break;
        }
        throw EncodeError("binary value");
    }
}

} // namespace

namespace detail {

void appendTree(std::string& out, const Value& value) {
    appendValue(out, value, WriteStyle{}, 0);
}

void appendInteger(std::string& out, int64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void appendUnsigned(std::string& out, uint64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void appendDouble(std::string& out, double value) {
    if (!std::isfinite(value)) {
        throw EncodeError("non-finite number");
    }
    out += formatShortest(value);
}

} // namespace detail

void appendString(std::string& out, std::string_view s, bool escapeSlash) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        // Runs that need no escape, valid UTF-8 included, go out whole.
        size_t end = i;
        for (;;) {
            end = size_t(plainRunEnd(s.data() + end, s.data() + s.size(), escapeSlash) - s.data());
            if (end == s.size() || static_cast<unsigned char>(s[end]) < 0x80) {
                break;
            }
            size_t n = utf8Length(s, end);
            if (n == 0) {
                break;
            }
            end += n;
        }
        out.append(s.data() + i, end - i);
        i = end;
        if (i == s.size()) {
            break;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += escapeSlash ? "\\/" : "/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                static const char* hex = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += char(c);
            }
        }
        ++i;
    }
    out += '"';
}

std::string write(const Value& value) {
    return write(value, WriteStyle{});
}

std::string write(const Value& value, const WriteStyle& style) {
    std::string out;
    appendValue(out, value, style, 0);
    return out;
}

Parsed parseChecked(std::string_view text, const ParseOptions& options) {
    TreeBuilder builder(options);
    Parsed out;
    if (Value::sax_parse(text.begin(), text.end(), &builder)) {
        out.value = std::move(builder.root);
    }
    out.tooDeep = builder.tooDeep;
    return out;
}

std::optional<Value> parse(std::string_view text, const ParseOptions& options) {
    return parseChecked(text, options).value;
}

std::optional<std::string_view> numberText(const Value& value) {
    if (!value.is_binary()) {
        return std::nullopt;
    }
    const auto& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kNumberTextSubtype) {
        return std::nullopt;
    }
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace welmo::json
