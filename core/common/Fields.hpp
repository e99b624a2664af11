#pragma once
// Field tables: a record lists its fields once, in its .cpp, and the coders below write and read it
// in the store's form (Json.hpp: sorted keys, optionals left out, whole-second dates, strict
// integers, the same error texts). Also the coders of enums with raw texts and of one-key unions.
//
//     WELMO_FIELDS(FanInfo,
//                  WELMO_FIELD(id),
//                  WELMO_FIELD(targetRPM),                 // std::optional: may be missing or null
//                  json::field("cpu_percent", &Self::cpu), // a key that differs from the member
//                  WELMO_FIELD(version).orDefault())       // may be missing: keeps the new record's value

#include "core/common/Json.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace welmo::json {

// One field: its key and the member it fills. A std::optional member is left out when absent and
// reads as absent when missing or null; any other member is required, unless `orDefault` says what
// a missing or null key reads as.
template <class Record, class Member, bool Defaulted = false> struct Field {
    using Owner = Record;
    const char* key;
    Member Record::*member;
    // With Defaulted, what a missing key reads as; else unused.
    Member fallback{};

    // A missing or null key reads as the value a new record has.
    Field<Record, Member, true> orDefault() const {
        static_assert(!detail::IsOptional<Member>::value,
                      "an optional field already reads as absent when missing");
        static_assert(std::is_default_constructible_v<Record>, "orDefault() needs a record made by Record{}");
        return {key, member, Record{}.*member};
    }
    // A missing or null key reads as `value`.
    Field<Record, Member, true> orDefault(Member value) const {
        static_assert(!detail::IsOptional<Member>::value,
                      "an optional field already reads as absent when missing");
        return {key, member, std::move(value)};
    }
};

// A field stored in another form: `write` turns the member into the stored value, `read` takes the
// stored value back and throws DecodeError for one it refuses. For a std::optional member both
// work on the value inside; absence is handled as for any optional field.
template <class Record, class Member, class Write, class Read> struct ConvertedField {
    using Owner = Record;
    using Plain = typename detail::Unwrapped<Member>::type;
    using Stored = std::decay_t<std::invoke_result_t<Write, const Plain&>>;
    const char* key;
    Member Record::*member;
    Write write;
    Read read;
};

// The part of a record no field describes: `write(Value& object, const Record&)` adds its keys,
// `read(const Value& object, Record&)` takes them, throwing DecodeError on anything it refuses.
template <class Record, class Write, class Read> struct CustomPart {
    using Owner = Record;
    Write write;
    Read read;
};

template <class Record, class Member> Field<Record, Member> field(const char* key, Member Record::*member) {
    static_assert(
        detail::codable<Member>(),
        "json::field: the member's type has no JSON form; a record or enum needs WELMO_RECORD(Type) "
        "in its header and WELMO_FIELDS or WELMO_RAW_VALUES in its .cpp");
    return {key, member};
}

template <class Record, class Member, class Write, class Read>
ConvertedField<Record, Member, Write, Read> field(const char* key, Member Record::*member, Write write,
                                                  Read read) {
    using Converted = ConvertedField<Record, Member, Write, Read>;
    static_assert(detail::codable<typename Converted::Stored>(),
                  "json::field: `write` must give a value with a JSON form");
    static_assert(std::is_convertible_v<std::invoke_result_t<Read, const typename Converted::Stored&>,
                                        typename Converted::Plain>,
                  "json::field: `read` must take what `write` gives and give the member's type");
    return {key, member, std::move(write), std::move(read)};
}

template <class Record, class Write, class Read>
CustomPart<Record, Write, Read> custom(Write write, Read read) {
    static_assert(std::is_invocable_v<Write, Value&, const Record&>,
                  "json::custom: `write` must take (json::Value& object, const Record&)");
    static_assert(std::is_invocable_v<Read, const Value&, Record&>,
                  "json::custom: `read` must take (const json::Value& object, Record&)");
    return {std::move(write), std::move(read)};
}

namespace detail {

template <class Record, class Member, bool Defaulted>
void writePart(Value& obj, const Record& r, const Field<Record, Member, Defaulted>& f) {
    put(obj, f.key, r.*(f.member));
}

template <class Record, class Member, bool Defaulted>
void readPart(const Value& obj, Record& r, const Field<Record, Member, Defaulted>& f) {
    if constexpr (IsOptional<Member>::value) {
        r.*(f.member) = optional<typename Member::value_type>(obj, f.key);
    } else if constexpr (Defaulted) {
        auto it = obj.find(f.key);
        r.*(f.member) = it == obj.end() || it->is_null() ? f.fallback : get<Member>(*it);
    } else {
        r.*(f.member) = required<Member>(obj, f.key);
    }
}

template <class Record, class Member, class Write, class Read>
void writePart(Value& obj, const Record& r, const ConvertedField<Record, Member, Write, Read>& f) {
    const Member& m = r.*(f.member);
    if constexpr (IsOptional<Member>::value) {
        if (m) {
            put(obj, f.key, f.write(*m));
        }
    } else {
        put(obj, f.key, f.write(m));
    }
}

template <class Record, class Member, class Write, class Read>
void readPart(const Value& obj, Record& r, const ConvertedField<Record, Member, Write, Read>& f) {
    using Stored = typename ConvertedField<Record, Member, Write, Read>::Stored;
    if constexpr (IsOptional<Member>::value) {
        auto stored = optional<Stored>(obj, f.key);
        r.*(f.member) = stored ? Member(f.read(*stored)) : std::nullopt;
    } else {
        r.*(f.member) = f.read(required<Stored>(obj, f.key));
    }
}

template <class Record, class Write, class Read>
void writePart(Value& obj, const Record& r, const CustomPart<Record, Write, Read>& p) {
    p.write(obj, r);
}

template <class Record, class Write, class Read>
void readPart(const Value& obj, Record& r, const CustomPart<Record, Write, Read>& p) {
    p.read(obj, r);
}

// The quick reader's side of each part (see quickDecode): the value present, read as readPart
// reads it, or the key missing; false when unsure.
template <class Record, class Member, bool Defaulted>
bool scanPart(Scanner& s, Record& r, const Field<Record, Member, Defaulted>& f, int depth) {
    if constexpr (IsOptional<Member>::value) {
        if (s.peek('n')) {
            r.*(f.member) = std::nullopt;
            return s.word("null");
        }
        typename Member::value_type value{};
        if (!scanValue(s, value, depth)) {
            return false;
        }
        r.*(f.member) = std::move(value);
        return true;
    } else if constexpr (Defaulted) {
        if (s.peek('n')) {
            r.*(f.member) = f.fallback;
            return s.word("null");
        }
        return scanValue(s, r.*(f.member), depth);
    } else {
        return scanValue(s, r.*(f.member), depth);
    }
}

template <class Record, class Member, bool Defaulted>
bool missingPart(Record& r, const Field<Record, Member, Defaulted>& f) {
    if constexpr (IsOptional<Member>::value) {
        r.*(f.member) = std::nullopt;
        return true;
    } else if constexpr (Defaulted) {
        r.*(f.member) = f.fallback;
        return true;
    } else {
        return false;
    }
}

template <class Record, class Member, class Write, class Read>
bool scanPart(Scanner& s, Record& r, const ConvertedField<Record, Member, Write, Read>& f, int depth) {
    if constexpr (IsOptional<Member>::value) {
        if (s.peek('n')) {
            r.*(f.member) = std::nullopt;
            return s.word("null");
        }
    }
    typename ConvertedField<Record, Member, Write, Read>::Stored stored{};
    if (!scanValue(s, stored, depth)) {
        return false;
    }
    try {
        r.*(f.member) = f.read(stored);
    } catch (const std::exception&) {
        return false; // the tree's reader gives the error
    }
    return true;
}

template <class Record, class Member, class Write, class Read>
bool missingPart(Record& r, const ConvertedField<Record, Member, Write, Read>& f) {
    if constexpr (IsOptional<Member>::value) {
        r.*(f.member) = std::nullopt;
        return true;
    } else {
        return false;
    }
}

template <class Part> struct IsCustomPart : std::false_type {};
template <class Record, class Write, class Read>
struct IsCustomPart<CustomPart<Record, Write, Read>> : std::true_type {};

// One present member in the text: a comma after the first, the key already quoted, the value.
template <class V>
void appendMember(std::string& out, std::string_view quotedKey, const V& value, bool& comma) {
    if (comma) {
        out += ',';
    }
    comma = true;
    out += quotedKey;
    ::welmo::json::append(out, value);
}

template <class Record, class Member, bool Defaulted>
void appendPart(std::string& out, const Record& r, const Field<Record, Member, Defaulted>& f,
                std::string_view quotedKey, bool& comma) {
    const Member& m = r.*(f.member);
    if constexpr (IsOptional<Member>::value) {
        if (m) {
            appendMember(out, quotedKey, *m, comma);
        }
    } else {
        appendMember(out, quotedKey, m, comma);
    }
}

template <class Record, class Member, class Write, class Read>
void appendPart(std::string& out, const Record& r, const ConvertedField<Record, Member, Write, Read>& f,
                std::string_view quotedKey, bool& comma) {
    const Member& m = r.*(f.member);
    if constexpr (IsOptional<Member>::value) {
        if (m) {
            appendMember(out, quotedKey, f.write(*m), comma);
        }
    } else {
        appendMember(out, quotedKey, f.write(m), comma);
    }
}

// A record's fields in the order of their keys, worked out once from its table. A table with a
// custom part or a key twice does not stream: its record is written through its tree.
template <class Record, class Table> class FieldPlan;
template <class Record, class... Parts> class FieldPlan<Record, std::tuple<Parts...>> {
  public:
    using Table = std::tuple<Parts...>;

    // Its steps point into its own text of keys: never copied.
    FieldPlan(const FieldPlan&) = delete;
    FieldPlan& operator=(const FieldPlan&) = delete;

    explicit FieldPlan(const Table& table) {
        if constexpr ((!IsCustomPart<Parts>::value && ...)) {
            build(table, std::index_sequence_for<Parts...>{});
        }
    }

    bool streams() const { return streams_; }

    void write(std::string& out, const Record& r, const Table& table) const {
        out += '{';
        bool comma = false;
        for (const auto& step : steps_) {
            step.write(out, r, table, step.quotedKey, comma);
        }
        out += '}';
    }

    // The record from the object at `s` as readFields takes it from the tree; false when unsure.
    // Every member is set, as readFields sets each, so `r` may start as any record.
    bool scan(Scanner& s, Record& r, const Table& table, int depth) const {
        if (!reads_ || !s.take('{')) {
            return false;
        }
        std::array<bool, sizeof...(Parts)> seen{};
        size_t next = 0; // the writer sorts the keys: the next one is most often the next step's
        if (!s.take('}')) {
            do {
                std::string_view key;
                bool escaped = true;
                if (!s.string(&key, &escaped) || escaped || !s.take(':')) {
                    return false;
                }
                size_t i = next;
                for (size_t tried = 0; tried < steps_.size() && steps_[i].key != key; ++tried) {
                    i = i + 1 == steps_.size() ? 0 : i + 1;
                }
                if (steps_.empty() || steps_[i].key != key) {
                    // Unknown keys are ignored, as the tree's reader ignores them.
                    if (!s.skipValue(depth + 1)) {
                        return false;
                    }
                    continue;
                }
                // A key twice is the tree's to settle.
                if (seen[i] || !steps_[i].read(s, r, table, depth + 1)) {
                    return false;
                }
                seen[i] = true;
                next = i + 1 == steps_.size() ? 0 : i + 1;
            } while (s.take(','));
            if (!s.take('}')) {
                return false;
            }
        }
        for (size_t i = 0; i < steps_.size(); ++i) {
            if (!seen[i] && !steps_[i].missing(r, table)) {
                return false;
            }
        }
        return true;
    }

  private:
    using StepWriter = void (*)(std::string&, const Record&, const Table&, std::string_view, bool&);
    using StepReader = bool (*)(Scanner&, Record&, const Table&, int);
    using StepMissing = bool (*)(Record&, const Table&);
    struct Step {
        std::string_view key;
        std::string_view quotedKey; // "key":
        StepWriter write = nullptr;
        StepReader read = nullptr;
        StepMissing missing = nullptr;
    };

    template <size_t I>
    static void writeStep(std::string& out, const Record& r, const Table& table, std::string_view quotedKey,
                          bool& comma) {
        appendPart(out, r, std::get<I>(table), quotedKey, comma);
    }
    template <size_t I> static bool readStep(Scanner& s, Record& r, const Table& table, int depth) {
        return scanPart(s, r, std::get<I>(table), depth);
    }
    template <size_t I> static bool missingStep(Record& r, const Table& table) {
        return missingPart(r, std::get<I>(table));
    }

    // Whether part I and a later part fill one member: the tree's reader lets the table's order
    // settle which key counts, not the text's.
    template <size_t I, size_t J> static bool sameMember(const Table& table) {
        using A = decltype(std::get<I>(table).member);
        using B = decltype(std::get<J>(table).member);
        if constexpr (I < J && std::is_same_v<A, B>) {
            return std::get<I>(table).member == std::get<J>(table).member;
        } else {
            return false;
        }
    }
    template <size_t I, size_t... J> static bool sharesMember(const Table& table, std::index_sequence<J...>) {
        return (sameMember<I, J>(table) || ...);
    }

    template <size_t... I> void build(const Table& table, std::index_sequence<I...>) {
        steps_ = {Step{std::get<I>(table).key, {}, &writeStep<I>, &readStep<I>, &missingStep<I>}...};
        // Byte-wise, as the tree's object map orders its keys; an insertion sort, stable and
        // without a buffer: a start of the companion tool builds a plan for each record it reads.
        for (size_t i = 1; i < steps_.size(); ++i) {
            for (size_t j = i; j > 0 && steps_[j].key < steps_[j - 1].key; --j) {
                std::swap(steps_[j], steps_[j - 1]);
            }
        }
        streams_ = std::adjacent_find(steps_.begin(), steps_.end(), [](const Step& a, const Step& b) {
                       return a.key == b.key;
                   }) == steps_.end();
        reads_ = streams_ && !(sharesMember<I>(table, std::index_sequence<I...>{}) || ...);
        // Every quoted key in one text.
        std::array<size_t, sizeof...(Parts) + 1> ends{};
        size_t length = 0;
        for (const auto& step : steps_) {
            length += step.key.size() + 3;
        }
        quoted_.reserve(length);
        for (size_t i = 0; i < steps_.size(); ++i) {
            appendString(quoted_, steps_[i].key);
            quoted_ += ':';
            ends[i + 1] = quoted_.size();
        }
        for (size_t i = 0; i < steps_.size(); ++i) {
            steps_[i].quotedKey = std::string_view(quoted_).substr(ends[i], ends[i + 1] - ends[i]);
        }
    }

    std::array<Step, sizeof...(Parts)> steps_{};
    std::string quoted_;
    bool streams_ = false;
    bool reads_ = false; // scan reads it: it streams and no two parts fill one member
};

// The streaming writer WELMO_FIELDS registers: the table's plan, else the record's tree.
template <class Record, class Table>
void appendFields(std::string& out, const Record& r, const Table& table,
                  const FieldPlan<Record, Table>& plan) {
    if (plan.streams()) {
        plan.write(out, r, table);
    } else {
        Value j;
        to_json(j, r);
        appendTree(out, j);
    }
}

} // namespace detail

// The table of one record, checked to hold only parts of that record.
template <class Record, class... Parts> std::tuple<Parts...> fields(Parts... parts) {
    static_assert((std::is_same_v<typename Parts::Owner, Record> && ...),
                  "json::fields: every entry must be a field of this record (&Self::member)");
    return {std::move(parts)...};
}

template <class Record, class... Parts>
void writeFields(Value& obj, const Record& r, const std::tuple<Parts...>& table) {
    obj = Value::object();
    std::apply([&](const auto&... part) { (detail::writePart(obj, r, part), ...); }, table);
}

// Reads in table order, so the first bad field gives the error.
template <class Record, class... Parts>
void readFields(const Value& obj, Record& r, const std::tuple<Parts...>& table) {
    std::apply([&](const auto&... part) { (detail::readPart(obj, r, part), ...); }, table);
}

// ---- Enums with raw texts ----

template <class Enum> struct RawValue {
    Enum value;
    std::string_view raw;
};

// The raw text of `value`, or nothing when the table lacks it.
template <class Enum, size_t N>
constexpr std::optional<std::string_view> rawOf(const RawValue<Enum> (&table)[N], Enum value) {
    for (const auto& e : table) {
        if (e.value == value) {
            return e.raw;
        }
    }
    return std::nullopt;
}

// Exactly one of the raw texts, case-sensitive; nothing for any other text.
template <class Enum, size_t N>
constexpr std::optional<Enum> fromRaw(const RawValue<Enum> (&table)[N], std::string_view raw) {
    for (const auto& e : table) {
        if (e.raw == raw) {
            return e.value;
        }
    }
    return std::nullopt;
}

// A value outside the table cannot be written and refuses the save.
template <class Enum, size_t N> void writeRaw(Value& j, const RawValue<Enum> (&table)[N], Enum value) {
    auto raw = rawOf(table, value);
    if (!raw) {
        throw EncodeError("enum value without a raw text");
    }
    j = std::string(*raw);
}

template <class Enum, size_t N>
void appendRaw(std::string& out, const RawValue<Enum> (&table)[N], Enum value) {
    auto raw = rawOf(table, value);
    if (!raw) {
        throw EncodeError("enum value without a raw text");
    }
    appendString(out, *raw);
}

// One of the raw texts straight from the text; false for any other (the tree's reader says why).
template <class Enum, size_t N> bool scanRaw(Scanner& s, const RawValue<Enum> (&table)[N], Enum& value) {
    std::string_view raw;
    bool escaped = true;
    if (!s.string(&raw, &escaped)) {
        return false;
    }
    auto found = escaped ? fromRaw(table, unescaped(raw)) : fromRaw(table, raw);
    if (!found) {
        return false;
    }
    value = *found;
    return true;
}

template <class Enum, size_t N>
Enum readRaw(const Value& j, const RawValue<Enum> (&table)[N], const char* unknownText) {
    auto value = fromRaw(table, get<std::string>(j));
    if (!value) {
        detail::fail(unknownText);
    }
    return *value;
}

// ---- One-key unions ----

// The union shape {"<case>": inner}.
Value oneKey(std::string_view key, Value inner);

// The index in `keys` of the one case key the object holds; other keys do not count. Fails with
// "Invalid number of keys found, expected one." when none or several are there.
size_t oneKeyIndex(const Value& obj, const std::string_view* keys, size_t count);

namespace detail {
template <class Variant, size_t... I>
void readAlternative(const Value& inner, Variant& out, size_t index, std::index_sequence<I...>) {
    ((index == I ? (void)(out = get<std::variant_alternative_t<I, Variant>>(inner)) : (void)0), ...);
}
} // namespace detail

// A std::variant of records as the one-key union: the case key of the held alternative (keys in the
// order of the alternatives), its record as the inner object.
template <class Variant, size_t N>
void writeOneOf(Value& j, const Variant& v, const std::array<std::string_view, N>& keys) {
    static_assert(std::variant_size_v<Variant> == N, "json::writeOneOf: one key per alternative");
    j = std::visit([&](const auto& alternative) { return oneKey(keys[v.index()], toValue(alternative)); }, v);
}

template <class Variant, size_t N>
void appendOneOf(std::string& out, const Variant& v, const std::array<std::string_view, N>& keys) {
    static_assert(std::variant_size_v<Variant> == N, "json::appendOneOf: one key per alternative");
    std::visit(
        [&](const auto& alternative) {
            out += '{';
            appendString(out, keys[v.index()]);
            out += ':';
            ::welmo::json::append(out, alternative);
            out += '}';
        },
        v);
}

template <class Variant, size_t N>
void readOneOf(const Value& j, Variant& v, const std::array<std::string_view, N>& keys) {
    static_assert(std::variant_size_v<Variant> == N, "json::readOneOf: one key per alternative");
    size_t index = oneKeyIndex(j, keys.data(), N);
    detail::readAlternative(j.find(keys[index]).value(), v, index, std::make_index_sequence<N>{});
}

} // namespace welmo::json

#define WELMO_JOIN_TOKENS(a, b) a##b
#define WELMO_JOINED(a, b) WELMO_JOIN_TOKENS(a, b)
// Hands json::append the type's writer straight to text; one flag per use, so a file may hold many.
#define WELMO_STREAMER(Type)                                                                                 \
    [[maybe_unused]] static const bool WELMO_JOINED(welmoStreams, __COUNTER__) =                             \
        ::welmo::json::detail::setStreamer<Type>(&welmoStreamOf);

// Hands quickDecode the type's reader straight from text.
#define WELMO_QUICK_READER(Type)                                                                             \
    [[maybe_unused]] static const bool WELMO_JOINED(welmoQuickReads, __COUNTER__) =                          \
        ::welmo::json::detail::setQuickReader<Type>(&welmoQuickReadOf);

// Defines the coders WELMO_RECORD declared, from the record's fields. Use it in the record's
// namespace; inside, `Self` names the record.
#define WELMO_FIELDS(Type, ...)                                                                              \
    [[maybe_unused]] static const auto& welmoFieldsOf(const Type*) {                                         \
        using Self = Type;                                                                                   \
        static const auto table = ::welmo::json::fields<Self>(__VA_ARGS__);                                  \
        return table;                                                                                        \
    }                                                                                                        \
    void to_json(::welmo::json::Value& j, const Type& value) {                                               \
        ::welmo::json::writeFields(j, value, welmoFieldsOf(&value));                                         \
    }                                                                                                        \
    void from_json(const ::welmo::json::Value& j, Type& value) {                                             \
        ::welmo::json::readFields(j, value, welmoFieldsOf(&value));                                          \
    }                                                                                                        \
    [[maybe_unused]] static const auto& welmoPlanOf(const Type* value) {                                     \
        const auto& table = welmoFieldsOf(value);                                                            \
        static const ::welmo::json::detail::FieldPlan<Type, std::decay_t<decltype(table)>> plan(table);      \
        return plan;                                                                                         \
    }                                                                                                        \
    static void welmoStreamOf(std::string& out, const Type& value) {                                         \
        ::welmo::json::detail::appendFields(out, value, welmoFieldsOf(&value), welmoPlanOf(&value));         \
    }                                                                                                        \
    static bool welmoQuickReadOf(::welmo::json::Scanner& s, Type& value, int depth) {                        \
        return welmoPlanOf(&value).scan(s, value, welmoFieldsOf(&value), depth);                             \
    }                                                                                                        \
    WELMO_STREAMER(Type)                                                                                     \
    WELMO_QUICK_READER(Type)

// A field whose key is the member's name.
#define WELMO_FIELD(member) ::welmo::json::field(#member, &Self::member)

// Defines an enum's coders from a table of RawValue; an unknown text fails with `unknownText`.
#define WELMO_RAW_VALUES(Enum, table, unknownText)                                                           \
    void to_json(::welmo::json::Value& j, const Enum& value) {                                               \
        ::welmo::json::writeRaw(j, table, value);                                                            \
    }                                                                                                        \
    void from_json(const ::welmo::json::Value& j, Enum& value) {                                             \
        value = ::welmo::json::readRaw(j, table, unknownText);                                               \
    }                                                                                                        \
    static void welmoStreamOf(std::string& out, const Enum& value) {                                         \
        ::welmo::json::appendRaw(out, table, value);                                                         \
    }                                                                                                        \
    static bool welmoQuickReadOf(::welmo::json::Scanner& s, Enum& value, int) {                              \
        return ::welmo::json::scanRaw(s, table, value);                                                      \
    }                                                                                                        \
    WELMO_STREAMER(Enum)                                                                                     \
    WELMO_QUICK_READER(Enum)

// Defines the coders of a std::variant of records as a one-key union, one case key per alternative
// in their order.
#define WELMO_ONE_OF(Variant, ...)                                                                           \
    void to_json(::welmo::json::Value& j, const Variant& value) {                                            \
        static constexpr auto keys = std::to_array<std::string_view>({__VA_ARGS__});                         \
        ::welmo::json::writeOneOf(j, value, keys);                                                           \
    }                                                                                                        \
    void from_json(const ::welmo::json::Value& j, Variant& value) {                                          \
        static constexpr auto keys = std::to_array<std::string_view>({__VA_ARGS__});                         \
        ::welmo::json::readOneOf(j, value, keys);                                                            \
    }                                                                                                        \
    static void welmoStreamOf(std::string& out, const Variant& value) {                                      \
        static constexpr auto keys = std::to_array<std::string_view>({__VA_ARGS__});                         \
        ::welmo::json::appendOneOf(out, value, keys);                                                        \
    }                                                                                                        \
    WELMO_STREAMER(Variant)
