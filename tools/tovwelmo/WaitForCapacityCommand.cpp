// `tovwelmo wait-for-capacity`: returns once the load is below "overloaded", or at the time limit.

#include "Commands.hpp"

namespace welmo::tovwelmo {

namespace {
constexpr double kDefaultTimeout = 60;
constexpr double kLongestTimeout = 3600;
} // namespace

int waitForCapacity(const Args& args, const Sources& sources, const cli::Streams& io) {
    cli::Arguments a(args, {{"--timeout", cli::Option::value}});
    a.positional(0, 0);
    // Without --timeout the wait is 60 s; a given value is bounded to 0 through 3600 s by
    // a.number.
    double timeout = a.number("--timeout", 0, kLongestTimeout).value_or(kDefaultTimeout);
    auto capacity = checked([&] { return AIOperations::waitForCapacity(timeout, sources); });
    printJSON(capacity.json, io);
    // The JSON goes to stdout in either case; when the limit came first, stderr also gets the
    // level still reported and the seconds waited, and the exit status is 1.
    if (!capacity.ready) {
        std::string line = "tovwelmo: still " + capacity.json["level"].get<std::string>() + " after " +
                           Compact::jsonText(capacity.json["waited_s"]) + " s\n";
        std::fwrite(line.data(), 1, line.size(), io.err);
        return 1;
    }
    return 0;
}

} // namespace welmo::tovwelmo
