/*
 * Field tables for the records in FieldRecords.hpp. WELMO_FIELDS pairs each JSON key with a
 * member, and some keys are renamed, converted or custom. WELMO_RAW_VALUES gives Shade its texts,
 * WELMO_ONE_OF stores Action as a one-key object, and HandMade has coders written by hand. Several
 * tables list keys out of byte order, and the writer tests' sorted output depends on that.
 */
#include "tests/common/FieldRecords.hpp"

#include <string>

using namespace welmo;

namespace streamed {

// unnamed is left out of this table, so writing it gives no text. "unknown shade" is the text
// given when a read finds a name not in the table.
constexpr json::RawValue<Shade> kShades[] = {{Shade::light, "light"}, {Shade::dark, "dark"}};
WELMO_RAW_VALUES(Shade, kShades, "unknown shade")

WELMO_FIELDS(Leaf, WELMO_FIELD(value), WELMO_FIELD(name))
WELMO_FIELDS(None)
WELMO_FIELDS(Reveal, json::field("_0", &Self::path))
WELMO_ONE_OF(Action, "none", "reveal")

void to_json(json::Value& j, const HandMade& h) {
    // Stored as a two-item array, [a, b], with no keys.
    j = json::Value::array({h.a, h.b});
}
void from_json(const json::Value& j, HandMade& h) {
    h.a = json::get<int32_t>(j.at(0));
    h.b = json::get<std::string>(j.at(1));
}

// The writer always sets "m-extra", and the reader requires it to be present.
WELMO_FIELDS(WithCustom, WELMO_FIELD(z), WELMO_FIELD(a),
             json::custom<Self>([](json::Value& obj, const Self& s) { obj["m-extra"] = s.extra; },
                                [](const json::Value& obj, Self& s) {
                                    s.extra = json::required<std::string>(obj, "m-extra");
                                }))

WELMO_FIELDS(Twice, json::field("k", &Self::second), json::field("k", &Self::first))

WELMO_FIELDS(Keys, json::field("\xC3\xA9", &Self::e), json::field("", &Self::empty),
             json::field("Zeta", &Self::zeta), json::field("a/b", &Self::slash), WELMO_FIELD(pid2),
             WELMO_FIELD(pid))

std::string hex(const std::vector<uint8_t>& bytes) {
    // Each byte becomes two lowercase digits, high nibble first: {0x0f, 0xa0} gives "0fa0".
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<uint8_t> unhex(const std::string& text) {
    std::vector<uint8_t> out;
    // Reads whole pairs only: a lone last digit is not read.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The renamed keys sit among the others. "Zsmall" sorts before every lowercase key, "pid2" follows
// "pid", "a/port" needs an escaped slash, and the last key lies beyond ASCII. scaled is stored
// times 100, so 0.125 goes out as 12.5.
WELMO_FIELDS(Every, json::field("Zsmall", &Self::small), WELMO_FIELD(pid), json::field("pid2", &Self::big),
             WELMO_FIELD(huge), json::field("a/port", &Self::port), WELMO_FIELD(ratio), WELMO_FIELD(cpu),
             WELMO_FIELD(on), WELMO_FIELD(text), WELMO_FIELD(when), WELMO_FIELD(shade), WELMO_FIELD(note),
             WELMO_FIELD(seen), WELMO_FIELD(best), WELMO_FIELD(maybe), WELMO_FIELD(leaves),
             WELMO_FIELD(names), WELMO_FIELD(values), WELMO_FIELD(flags), WELMO_FIELD(shades),
             WELMO_FIELD(grid), WELMO_FIELD(counts), WELMO_FIELD(byName), WELMO_FIELD(ids),
             json::field("key", &Self::key, hex, unhex),
             json::field(
                 "scaled", &Self::scaled, [](double d) { return d * 100; }, [](double d) { return d / 100; }),
             WELMO_FIELD(action), WELMO_FIELD(next), WELMO_FIELD(hand), WELMO_FIELD(custom),
             WELMO_FIELD(twice), json::field("\xC3\xA9keys", &Self::keys))

WELMO_FIELDS(Plain, json::field("Zsmall", &Self::small), WELMO_FIELD(pid), WELMO_FIELD(big),
             WELMO_FIELD(huge), WELMO_FIELD(port), WELMO_FIELD(cpu), WELMO_FIELD(on), WELMO_FIELD(text),
             WELMO_FIELD(when), WELMO_FIELD(shade), WELMO_FIELD(note), WELMO_FIELD(best), WELMO_FIELD(maybe),
             WELMO_FIELD(level).orDefault(), WELMO_FIELD(leaves), WELMO_FIELD(flags), WELMO_FIELD(grid),
             WELMO_FIELD(counts), WELMO_FIELD(ids),
             json::field(
                 "stepped", &Self::stepped, [](int32_t v) { return int64_t(v) * 10; },
                 [](int64_t stored) {
                     // Only multiples of 10 read back. 40 gives 4, while 35 and -15 (remainder -5)
                     // are refused.
                     if (stored % 10 != 0) {
                         throw json::DecodeError("not a whole tenth");
                     }
                     return int32_t(stored / 10);
                 }))
WELMO_FIELDS(Holder, WELMO_FIELD(plain), WELMO_FIELD(action))
WELMO_FIELDS(Custom, WELMO_FIELD(custom))
WELMO_FIELDS(Renamed, json::field("old", &Self::level), WELMO_FIELD(level))

} // namespace streamed
