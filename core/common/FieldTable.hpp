#pragma once
// What a record's field table lists (a member under a key, a member stored in another form, a part
// written by hand) and the coders that write and read the record through the JSON tree in the
// store's form. Records name their fields through Fields.hpp.

#include "core/common/Json.hpp"

#include <tuple>
#include <type_traits>
#include <utility>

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

} // namespace welmo::json
