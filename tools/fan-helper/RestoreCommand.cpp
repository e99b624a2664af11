#include "Commands.hpp"
#include "FanHelperServer.hpp"
#include "TakenFans.hpp"
#include "core/fan/FanHelperIDs.hpp"
#include "platform/Files.hpp"

#include <chrono>
#include <thread>

namespace welmo::fanhelper {

// The unit runs this after the helper ended, however it ended: what a helper killed outright could
// not give back goes back here, before any restart.
int restoreCommand(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {{"--socket", cli::Option::value}});
    a.positional(0, 0);
    std::string socket = a.value("--socket").value_or(FanHelperIDs::socketPath);
    std::string folder = platform::parentPath(socket);
    if (!platform::pathExists(folder)) {
        return 0; // no helper ever ran here
    }
    if (auto why = unsafeSocketFolder(folder)) {
        std::fprintf(io.err, "error: the runtime folder is unsafe: %s\n", why->c_str());
        return 1;
    }
    TakenFans taken(takenFansFile(socket), [&io](const std::string& line) {
        std::fprintf(io.err, "%s\n", line.c_str());
        std::fflush(io.err);
    });
    // A few tries, well inside the unit's stop time; the next helper goes on trying.
    for (int attempt = 0; taken.any() && attempt < 10; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        taken.handBackAll();
    }
    if (taken.any()) {
        std::fprintf(io.err,
                     "error: %zu fan(s) would not go back to their own control and run at full speed\n",
                     taken.count());
        return 1;
    }
    return 0;
}

} // namespace welmo::fanhelper
