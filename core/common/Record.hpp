#pragma once
// What a record's header needs for its JSON coders: the JSON value declared, not defined, so that
// the many files holding records never parse the whole JSON library. The coders are defined in
// the record's .cpp from its field table (core/common/Fields.hpp).

#include <nlohmann/json_fwd.hpp>

namespace welmo::json {
using Value = nlohmann::json;
} // namespace welmo::json

// Declares the coders of a record, an enum with raw texts or a one-key union, next to the type
// and in its namespace. Define them in the .cpp with WELMO_FIELDS, WELMO_RAW_VALUES or WELMO_ONE_OF.
#define WELMO_RECORD(Type)                                                                                   \
    void to_json(::welmo::json::Value& j, const Type& value);                                                \
    void from_json(const ::welmo::json::Value& j, Type& value)
