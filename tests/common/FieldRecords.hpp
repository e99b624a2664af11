#pragma once
// Records of every kind of field the field tables know, for the tests of the coders straight to and
// from text. Their tables are in FieldRecords.cpp.

#include "core/common/Fields.hpp"

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace streamed {

using welmo::Date;

enum class Shade { light, dark, unnamed }; // `unnamed` has no raw text

struct Leaf {
    std::string name;
    double value = 0;
};

struct None {};
struct Reveal {
    std::string path;
};
using Action = std::variant<None, Reveal>;

// Coders written by hand: stored as a pair.
struct HandMade {
    int32_t a = 0;
    std::string b;
};

// Fields and a custom part whose key falls between theirs.
struct WithCustom {
    int32_t a = 0;
    int32_t z = 0;
    std::string extra;
};

// Two fields on one key: the later one in the table wins in the tree.
struct Twice {
    std::optional<int32_t> first;
    int32_t second = 0;
};

// Keys that sort apart from their table order: an empty key, capitals before small letters, a
// prefix, a key needing an escape and one beyond ASCII.
struct Keys {
    int32_t e = 0;
    int32_t empty = 0;
    int32_t zeta = 0;
    int32_t slash = 0;
    int32_t pid2 = 0;
    int32_t pid = 0;
};

struct Every {
    int8_t small = 0;
    int32_t pid = 0;
    int64_t big = 0;
    uint64_t huge = 0;
    uint16_t port = 0;
    float ratio = 0;
    double cpu = 0;
    bool on = false;
    std::string text;
    Date when;
    Shade shade = Shade::light;
    std::optional<std::string> note;
    std::optional<Date> seen;
    std::optional<Leaf> best;
    std::optional<double> maybe;
    std::vector<Leaf> leaves;
    std::vector<std::string> names;
    std::vector<double> values;
    std::vector<bool> flags;
    std::vector<Shade> shades;
    std::vector<std::vector<int32_t>> grid;
    std::map<std::string, int32_t> counts;
    std::map<std::string, Leaf> byName;
    std::optional<std::vector<int64_t>> ids;
    std::vector<uint8_t> key;     // stored as hex text
    std::optional<double> scaled; // stored in percent
    Action action;
    std::optional<Action> next;
    HandMade hand;
    WithCustom custom;
    Twice twice;
    Keys keys;
};

// For the quick reader: every kind of field it reads itself.
struct Plain {
    int8_t small = 0;
    int32_t pid = 0;
    int64_t big = 0;
    uint64_t huge = 0;
    uint16_t port = 0;
    double cpu = 0;
    bool on = false;
    std::string text;
    Date when;
    Shade shade = Shade::light;
    std::optional<std::string> note;
    std::optional<Leaf> best;
    std::optional<double> maybe;
    int32_t level = 5; // may be missing: reads as 5
    std::vector<Leaf> leaves;
    std::vector<bool> flags;
    std::vector<std::vector<int32_t>> grid;
    std::map<std::string, int32_t> counts;
    std::optional<std::vector<int64_t>> ids;
    int32_t stepped = 0; // stored in tenths, whole tenths only
};

// Unsure of as a whole for the part it cannot read.
struct Holder {
    Plain plain;
    Action action;
};
struct Custom {
    WithCustom custom;
};
// One member under its old key and its new one.
struct Renamed {
    std::optional<int32_t> level;
};

WELMO_RECORD(Shade);
WELMO_RECORD(Leaf);
WELMO_RECORD(None);
WELMO_RECORD(Reveal);
WELMO_RECORD(Action);
WELMO_RECORD(HandMade);
WELMO_RECORD(WithCustom);
WELMO_RECORD(Twice);
WELMO_RECORD(Keys);
WELMO_RECORD(Every);
WELMO_RECORD(Plain);
WELMO_RECORD(Holder);
WELMO_RECORD(Custom);
WELMO_RECORD(Renamed);

} // namespace streamed
