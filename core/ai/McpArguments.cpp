/*
 * Reads a tool call's arguments strictly. The constructor refuses any key outside the known names.
 * Each typed getter looks its name up through find, gives nothing when the key is absent or null,
 * and otherwise either returns the value or throws BadArgument. That message names the argument
 * and, through kindOf, the JSON kind actually sent. The required variants turn an absent value
 * into an "is required" error.
 */
#include "core/ai/McpServer.hpp"
#include "core/common/Numbers.hpp"

#include <cmath>

namespace welmo::Mcp {

namespace {

// Gives the phrase that follows "not" in the error messages; a JSON null falls through to "null",
// which only list elements in requiredTexts can reach, since find drops null values.
std::string kindOf(const json::Value& v) {
    if (v.is_string()) {
        return "a text";
    }
    if (v.is_boolean()) {
        return "a Boolean";
    }
    if (v.is_number()) {
        return "a number";
    }
    if (v.is_array()) {
        return "a list";
    }
    if (v.is_object()) {
        return "an object";
    }
    return "null";
}

} // namespace

// Arguments that are not an object become an empty object, so nothing is refused. For known
// {"pid","all"} and key "x" the message is: unknown argument "x"; known: pid, all.
Arguments::Arguments(const json::Value& arguments, std::initializer_list<std::string_view> known)
    : args_(arguments.is_object() ? arguments : json::Value::object()) {
    for (auto it = args_.begin(); it != args_.end(); ++it) {
        bool listed = false;
        std::string names;
        for (auto k : known) {
            // The loop goes on after a match, because every name must still be added to the list
            // for the message.
            listed = listed || k == it.key();
            names += (names.empty() ? "" : ", ") + std::string(k);
        }
        if (!listed) {
            throw BadArgument("unknown argument \"" + it.key() + "\"" +
                              (names.empty() ? std::string("; this tool takes none") : "; known: " + names));
        }
    }
}

const json::Value* Arguments::find(std::string_view name) const {
    auto it = args_.find(std::string(name));
    // An explicit null counts as leaving the argument out, so optional getters return nullopt for
    // it.
    return it == args_.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> Arguments::text(std::string_view name) const {
    const json::Value* v = find(name);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_string()) {
        throw BadArgument(std::string(name) + " must be a text, not " + kindOf(*v));
    }
    return v->get<std::string>();
}

std::string Arguments::requiredText(std::string_view name) const {
    auto t = text(name);
    if (!t) {
        throw BadArgument(std::string(name) + " is required");
    }
    return *t;
}

std::optional<bool> Arguments::flag(std::string_view name) const {
    const json::Value* v = find(name);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_boolean()) {
        throw BadArgument(std::string(name) + " must be true or false, not " + kindOf(*v));
    }
    return v->get<bool>();
}

std::optional<int64_t> Arguments::integer(std::string_view name, int64_t min, int64_t max) const {
    const json::Value* v = find(name);
    if (!v) {
        return std::nullopt;
    }
    auto range = " from " + formatInteger(min) + " to " + formatInteger(max);
    if (v->is_number_unsigned()) {
        uint64_t u = v->get<uint64_t>();
        if (u > uint64_t(max)) {
            throw BadArgument(std::string(name) + " must be" + range);
        }
        return int64_t(u);
    }
    if (v->is_number_integer()) {
        int64_t i = v->get<int64_t>();
        if (i < min || i > max) {
            throw BadArgument(std::string(name) + " must be" + range);
        }
        return i;
    }
    // A float that is whole is taken as an integer: 3.0 within 1 to 10 gives 3, while 2.5 is
    // refused as not whole.
    if (v->is_number_float()) {
        double d = v->get<double>();
        // NaN fails the floor comparison, and infinity equals its own floor, so isfinite is what
        // refuses infinity.
        if (d != std::floor(d) || !std::isfinite(d)) {
            throw BadArgument(std::string(name) + " must be a whole number");
        }
        if (d < double(min) || d > double(max)) {
            throw BadArgument(std::string(name) + " must be" + range);
        }
        return int64_t(d);
    }
    throw BadArgument(std::string(name) + " must be a whole number, not " + kindOf(*v));
}

std::optional<double> Arguments::number(std::string_view name, double min, double max) const {
    const json::Value* v = find(name);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_number()) {
        throw BadArgument(std::string(name) + " must be a number, not " + kindOf(*v));
    }
    double d = v->get<double>();
    // The comparison is negated so that a NaN, for which every comparison is false, is refused as
    // well.
    if (!(d >= min && d <= max)) {
        throw BadArgument(std::string(name) + " must be from " + formatShortest(min) + " to " +
                          formatShortest(max));
    }
    return d;
}

// An absent, null or empty list is refused. With wholeNumbers, [12, "a"] gives {"12", "a"} through
// dump, but 12.0 is still refused.
std::vector<std::string> Arguments::requiredTexts(std::string_view name, bool wholeNumbers) const {
    const json::Value* v = find(name);
    if (!v) {
        throw BadArgument(std::string(name) + " is required");
    }
    if (!v->is_array() || v->empty()) {
        throw BadArgument(std::string(name) + " must be a list of at least one text");
    }
    std::vector<std::string> out;
    for (const auto& e : *v) {
        if (e.is_string()) {
            out.push_back(e.get<std::string>());
        } else if (wholeNumbers && (e.is_number_integer() || e.is_number_unsigned())) {
            out.push_back(e.dump());
        } else {
            throw BadArgument(std::string("each of ") + std::string(name) + " must be a text" +
                              (wholeNumbers ? " or a whole number" : "") + ", not " + kindOf(e));
        }
    }
    return out;
}

} // namespace welmo::Mcp
