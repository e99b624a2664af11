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

#include "core/common/FieldPlan.hpp"
#include "core/common/FieldTable.hpp"
#include "core/common/OneKeyUnion.hpp"
#include "core/common/RawValues.hpp"

#include <array>
#include <string>
#include <string_view>
#include <type_traits>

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
