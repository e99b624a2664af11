// `tovwelmo suggest-uninstall`: asks the owner to uninstall a program.

#include "Commands.hpp"

namespace welmo::tovwelmo {

int suggestUninstall(const Args& args, const Sources& sources, const cli::Streams& io) {
    cli::Arguments a(args, {{"--reason", cli::Option::value}});
    auto app = a.positional(1, 1, "APP");
    auto reason = requiredReason(a);
    printJSON(checked([&] { return AIOperations::suggestUninstall(reason, app[0], sources); }), io);
    return 0;
}

} // namespace welmo::tovwelmo
