// `tovwelmo scan`: asks the application to scan a volume or folder; the answer comes by id.

#include "Commands.hpp"

namespace welmo::tovwelmo {

int scan(const Args& args, const Sources& sources, const cli::Streams& io) {
    cli::Arguments a(args, {{"--volume", cli::Option::value}});
    auto path = a.positional(0, 1, "PATH");
    auto volume = a.value("--volume");
    std::optional<std::string> folder;
    if (!path.empty()) {
        folder = path[0];
    }
    printJSON(checked([&] { return AIOperations::scan(volume, folder, sources); }), io);
    return 0;
}

} // namespace welmo::tovwelmo
