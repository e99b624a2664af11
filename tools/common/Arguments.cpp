/*
 * Turns command-line text into checked values: the parsers accept a whole string or nothing,
 * `checked` turns a failed parse or an out-of-range value into a `UsageError` naming the argument,
 * and `Arguments` splits the list once, in its constructor, into options with their values and
 * positionals, which its getters then only read.
 */
#include "Arguments.hpp"

#include "core/common/Numbers.hpp"

#include <charconv>
#include <cmath>

namespace welmo::cli {

namespace {

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// A bound left at its type's default is not mentioned, so a minimum of 1 reads "at least 1"; for
// double the default lower bound `-max()` equals `lowest()`, so `numberArgument`'s defaults match
// too.
template <class T> std::string rangeText(T min, T max) {
    auto text = [](T v) {
        if constexpr (std::is_integral_v<T>) {
            return formatInteger(v);
        } else {
            return formatShortest(v);
        }
    };
    if (min == std::numeric_limits<T>::lowest()) {
        return "at most " + text(max);
    }
    if (max == std::numeric_limits<T>::max()) {
        return "at least " + text(min);
    }
    return "from " + text(min) + " to " + text(max);
}

// A failed parse is reported as the wrong kind ("PID must be a whole number, not "x""), a value
// out of range with its range, each quoting the text as given.
template <class T>
T checked(std::optional<T> parsed, std::string_view text, std::string_view what, std::string_view kind, T min,
          T max) {
    if (!parsed) {
        throw UsageError(std::string(what) + " must be " + std::string(kind) + ", not " + quoted(text));
    }
    if (*parsed < min || *parsed > max) {
        throw UsageError(std::string(what) + " must be " + rangeText(min, max) + ", not " + quoted(text));
    }
    return *parsed;
}

} // namespace

// from_chars takes a leading "-" but not "+", reports overflow as an error and fails on empty
// text; the end check refuses trailing characters such as "5x".
std::optional<int64_t> parseInteger(std::string_view text) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return v;
}

std::optional<double> parseNumber(std::string_view text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars also reads "inf" and "nan", which `isfinite` then refuses.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

int64_t integerArgument(std::string_view text, std::string_view what, int64_t min, int64_t max) {
    return checked(parseInteger(text), text, what, "a whole number", min, max);
}

double numberArgument(std::string_view text, std::string_view what, double min, double max) {
    return checked(parseNumber(text), text, what, "a number", min, max);
}

std::string choiceArgument(std::string_view text, std::string_view what,
                           std::initializer_list<std::string_view> choices) {
    std::string names;
    for (auto choice : choices) {
        if (choice == text) {
            return std::string(text);
        }
        // The names are gathered only while searching, so the error lists every choice, in the
        // given order.
        names += (names.empty() ? "" : ", ") + std::string(choice);
    }
    throw UsageError(std::string(what) + " must be one of " + names + ", not " + quoted(text));
}

Arguments::Arguments(const Args& args, std::initializer_list<Option> options) {
    bool optionsEnd = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // "-" is standard input's usual name and "-5" a number: neither is an option.
        bool isOption = a.size() >= 2 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9');
        // Once "--" has been seen, every later argument, a second "--" included, is positional.
        if (optionsEnd || !isOption) {
            positional_.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        // For "--top=5" the name is "--top"; with no "=", `substr` with npos takes the whole
        // argument as the name.
        size_t eq = a.find('=');
        std::string_view name = std::string_view(a).substr(0, eq);
        const Option* option = nullptr;
        for (const auto& o : options) {
            if (o.name == name) {
                option = &o;
            }
        }
        if (!option) {
            throw UsageError("unknown option " + quoted(name));
        }
        if (option->kind == Option::flag) {
            if (eq != std::string::npos) {
                throw UsageError(std::string(name) + " takes no value");
            }
            // The stored name views the Option's own name, not the argument, so the characters it
            // names must outlive this object.
            given_.push_back({option->name, {}});
        } else if (eq != std::string::npos) {
            given_.push_back({option->name, a.substr(eq + 1)});
        } else if (i + 1 < args.size()) {
            // Without "=", the next argument is the value whatever it looks like: "--top --line"
            // gives --top the value "--line".
            given_.push_back({option->name, args[++i]});
        } else {
            throw UsageError(std::string(name) + " needs a value");
        }
    }
}

// True for any given option of that name, value options included.
bool Arguments::flag(std::string_view name) const {
    for (const auto& g : given_) {
        if (g.name == name) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> Arguments::value(std::string_view name) const {
    auto all = values(name);
    if (all.empty()) {
        return std::nullopt;
    }
    return all.back();
}

std::vector<std::string> Arguments::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& g : given_) {
        if (g.name == name) {
            out.push_back(g.value);
        }
    }
    return out;
}

// Every value given is checked, so that a bad one is refused even when a later one overrides it.
std::optional<int64_t> Arguments::integer(std::string_view name, int64_t min, int64_t max) const {
    std::optional<int64_t> last;
    for (const auto& text : values(name)) {
        last = integerArgument(text, name, min, max);
    }
    return last;
}

std::optional<double> Arguments::number(std::string_view name, double min, double max) const {
    std::optional<double> last;
    for (const auto& text : values(name)) {
        last = numberArgument(text, name, min, max);
    }
    return last;
}

std::vector<std::string> Arguments::positional(size_t min, size_t max, std::string_view what) const {
    if (positional_.size() < min) {
        throw UsageError("missing " + std::string(what));
    }
    if (positional_.size() > max) {
        // A surplus is reported by the first extra argument: with max 1 and "a b" the error names
        // "b".
        throw UsageError("unexpected argument " + quoted(positional_[max]));
    }
    return positional_;
}

void noArguments(const Args& args) {
    // With no options declared any option is unknown, and any positional is unexpected.
    Arguments(args, {}).positional(0, 0);
}

} // namespace welmo::cli
