// `tovwelmo stop`: stops an AI task and its AI-task descendants for the calling agent's session.

#include "Commands.hpp"
#include "core/compact/CompactJson.hpp"

#include <cstdint>

namespace welmo::tovwelmo {

int stop(const Args& args, const Sources& sources, const cli::Streams& io) {
    cli::Arguments a(args, {{"--force"}, {"--reason", cli::Option::value}});
    auto pid = cli::integerArgument(a.positional(1, 1, "PID")[0], "PID", INT32_MIN, INT32_MAX);
    auto result =
        AIOperations::stop(int32_t(pid), a.flag("--force"), a.value("--reason").value_or(""), sources);
    printJSON(welmo::json::toValue(result), io);
    if (!result.ok) {
        std::string line = "tovwelmo: " + Compact::terminalText(result.message) + "\n";
        std::fwrite(line.data(), 1, line.size(), io.err);
        return 1;
    }
    return 0;
}

} // namespace welmo::tovwelmo
