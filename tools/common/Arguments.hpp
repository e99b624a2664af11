#pragma once
// Strict reading of a command's arguments. A fault throws `UsageError`; the command table turns it
// into one "error: …" line and the command's usage, with exit status 2.

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::cli {

using Args = std::vector<std::string>;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A whole decimal number and nothing else: no sign "+", no spaces, no fraction, within int64.
std::optional<int64_t> parseInteger(std::string_view text);
// A finite decimal number ("0.5", "2", "1e3") and nothing else: no "nan", "inf", spaces or hex.
std::optional<double> parseNumber(std::string_view text);

// The same, for an argument named `what` in the error ("PID", "--top"), within [min, max].
int64_t integerArgument(std::string_view text, std::string_view what,
                        int64_t min = std::numeric_limits<int64_t>::min(),
                        int64_t max = std::numeric_limits<int64_t>::max());
double numberArgument(std::string_view text, std::string_view what,
                      double min = -std::numeric_limits<double>::max(),
                      double max = std::numeric_limits<double>::max());

// One of a fixed set of words ("status", "connect", "disconnect"), exactly as written.
std::string choiceArgument(std::string_view text, std::string_view what,
                           std::initializer_list<std::string_view> choices);

// One option a command accepts: a flag ("--line") or one that takes a value ("--top N").
struct Option {
    enum Kind { flag, value };
    std::string_view name;
    Kind kind = flag;
};

// A command's arguments sorted into its options and its positional arguments, left to right.
// A value follows its option ("--top 5") or joins it ("--top=5"); an option may be repeated;
// "-" and negative numbers are positional; after "--" every argument is, so a name may begin with "-".
class Arguments {
  public:
    Arguments(const Args& args, std::initializer_list<Option> options);

    bool flag(std::string_view name) const;
    std::optional<std::string> value(std::string_view name) const; // the last one given
    std::vector<std::string> values(std::string_view name) const;  // every one, in order
    std::optional<int64_t> integer(std::string_view name, int64_t min = std::numeric_limits<int64_t>::min(),
                                   int64_t max = std::numeric_limits<int64_t>::max()) const;
    std::optional<double> number(std::string_view name, double min = -std::numeric_limits<double>::max(),
                                 double max = std::numeric_limits<double>::max()) const;

    static constexpr size_t many = std::numeric_limits<size_t>::max();
    // The positional arguments, refused unless there are at least `min` and at most `max`;
    // `what` names the first missing one ("PID", "NAME").
    std::vector<std::string> positional(size_t min, size_t max, std::string_view what = "argument") const;

  private:
    struct Given {
        std::string_view name;
        std::string value;
    };
    std::vector<Given> given_;
    std::vector<std::string> positional_;
};

// For a command that takes nothing: refuses any argument.
void noArguments(const Args& args);

} // namespace welmo::cli
