// `tovwelmo answer`: a request as it stands, looked up by its id in every mailbox.

#include "Commands.hpp"

namespace welmo::tovwelmo {

int answer(const Args& args, const Sources&, const cli::Streams& io) {
    auto id = cli::Arguments(args, {}).positional(1, 1, "ID");
    printJSON(checked([&] { return AIOperations::answer(id[0]); }), io);
    return 0;
}

} // namespace welmo::tovwelmo
