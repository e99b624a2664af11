// `tovwelmo suggest-quit`: asks the owner to quit running programs.

#include "Commands.hpp"

namespace welmo::tovwelmo {

int suggestQuit(const Args& args, const Sources& sources, const cli::Streams& io) {
    cli::Arguments a(args, {{"--reason", cli::Option::value}});
    auto targets = a.positional(1, cli::Arguments::many, "NAME-OR-PID");
    auto reason = requiredReason(a);
    printJSON(checked([&] { return AIOperations::suggestQuit(reason, targets, sources); }), io);
    return 0;
}

} // namespace welmo::tovwelmo
