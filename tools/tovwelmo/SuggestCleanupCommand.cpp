// `tovwelmo suggest-cleanup`: asks the owner to clean cleanup items.

#include "Commands.hpp"

namespace welmo::tovwelmo {

int suggestCleanup(const Args& args, const Sources& sources, const cli::Streams& io) {
    cli::Arguments a(args, {{"--reason", cli::Option::value}});
    auto ids = a.positional(1, cli::Arguments::many, "ITEM-ID");
    auto reason = requiredReason(a);
    printJSON(checked([&] { return AIOperations::suggestCleanup(reason, ids, sources); }), io);
    return 0;
}

} // namespace welmo::tovwelmo
