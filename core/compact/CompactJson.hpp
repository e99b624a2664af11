#pragma once
// The compact objects handed to AI tools: maps with snake_case keys whose numbers follow the
// summaries' rules (one-digit decimals, gigabytes of 2^30 bytes), and their JSON text.

#include "core/common/Json.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace welmo::Compact {

// A compact map, array or scalar. Object keys are kept sorted byte-wise.
using Value = welmo::json::Value;

// The value as "%.1f" would write it, carried as an exact decimal: 12.34 → 12.3, 16.0 → 16.
// A figure that is not finite becomes null, so the writer never fails on it.
Value oneDecimal(double value);
// Bytes ÷ 2^30 as a one-digit decimal: every "_gb" value.
Value gb(int64_t bytes);
// Bytes ÷ 2^20 as a one-digit decimal: rates in "_mb_s" and "size_mb".
Value mb(double bytes);
// Bytes ÷ 2^20 rounded down: "memory_mb".
int64_t wholeMB(uint64_t bytes);

// Integer conversions that never fail: NaN gives 0, the infinities the ends of the range.
int64_t truncated(double value);
int64_t rounded(double value); // halves away from zero

// Sorted keys, "/" unescaped, compact unless pretty; "{}" when the value cannot be written. Every
// control character in a string (C0, DEL and C1) is written as a \u escape, so the text is safe
// on a terminal.
std::string jsonText(const Value& value, bool pretty = false);

// The same compact text built without the tree, for the status summary a start of the companion tool
// writes: a map or a list whose members are written at once, as jsonText writes them from the
// tree. Builders written once for both take a form (TreeForm or TextForm) and fill its maps with
// `m["key"] = value`, lists with `push_back`.
class TextObject;
class TextArray;

namespace detail {
// One value as jsonText writes it, DEL and C1 left as they are (textOf escapes them at the end).
void appendCompact(std::string& out, const Value& value);
void appendCompact(std::string& out, std::string_view text);
void appendCompact(std::string& out, const std::vector<std::string>& texts);
inline void appendCompact(std::string& out, const char* text) {
    appendCompact(out, std::string_view(text));
}
inline void appendCompact(std::string& out, const std::string& text) {
    appendCompact(out, std::string_view(text));
}
void appendCompact(std::string& out, bool value);
void appendCompact(std::string& out, int64_t value);
void appendCompact(std::string& out, uint64_t value);
void appendCompact(std::string& out, double value);
template <class T>
requires std::is_arithmetic_v<T>
void appendCompact(std::string& out, T value) {
    if constexpr (std::is_floating_point_v<T>) {
        appendCompact(out, double(value));
    } else if constexpr (std::is_signed_v<T>) {
        appendCompact(out, int64_t(value));
    } else {
        appendCompact(out, uint64_t(value));
    }
}
// A nested map or list of the text form, or any value above.
template <class T> void appendMember(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, TextObject> || std::is_same_v<T, TextArray>) {
        value.appendTo(out);
    } else {
        appendCompact(out, value);
    }
}
} // namespace detail

class TextObject {
  public:
    // A member's value, written when it is set.
    class Slot {
      public:
        template <class T> Slot& operator=(const T& value) {
            text_.clear();
            detail::appendMember(text_, value);
            return *this;
        }

      private:
        friend class TextObject;
        explicit Slot(std::string& text) : text_(text) {}
        std::string& text_;
    };

    // `key` must outlive the map: the builders' keys are literals.
    Slot operator[](std::string_view key);
    // "{…}" with the keys in byte order, as the tree's map keeps them.
    void appendTo(std::string& out) const;

  private:
    struct Member {
        std::string_view key;
        std::string text;
    };
    std::vector<Member> members_;
};

class TextArray {
  public:
    template <class T> void push_back(const T& value) {
        text_ += text_.empty() ? '[' : ',';
        detail::appendMember(text_, value);
    }
    void appendTo(std::string& out) const;

  private:
    std::string text_; // "[" and the members so far, or nothing while empty
};

struct TreeForm {
    using Object = Value;
    using Array = Value;
    static Value object() { return Value::object(); }
    static Value array() { return Value::array(); }
};
struct TextForm {
    using Object = TextObject;
    using Array = TextArray;
    static TextObject object() { return {}; }
    static TextArray array() { return {}; }
};

// What jsonText(tree) gives for the tree the same builder makes in TreeForm (compact only).
std::string textOf(const TextObject& object);

// The text as it may go to a terminal: every control character (C0 with line feed and tab, DEL,
// C1) and every invalid UTF-8 sequence becomes U+FFFD, so nothing in it is taken as a command.
std::string terminalText(std::string_view text);

} // namespace welmo::Compact
