#include "Commands.hpp"
#include "term/host/TermSessionStore.hpp"

#include <cstdio>

namespace welmo::termctl {

// Saves sessions into the folder again and again, two and three of them in turn, each with a
// screen of its own, until killed: a killed save must never leave the list unreadable.
int saveLoopCommand(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {});
    TermSessionStore store(a.positional(1, 1, "FOLDER")[0]);
    std::vector<SavedSession> sessions;
    std::map<std::string, std::string> screens;
    for (const char* id : {"0000000a", "0000000b", "0000000c"}) {
        SavedSession s;
        s.id = id;
        s.cols = 80;
        s.rows = 24;
        s.command = "sleep 1000";
        sessions.push_back(s);
        screens[id] = std::string(256 * 1024, id[7]);
    }
    std::fputs("saving\n", io.out);
    std::fflush(io.out);
    for (size_t round = 0;; ++round) {
        std::vector<SavedSession> list(sessions.begin(), sessions.begin() + (round % 2 ? 3 : 2));
        store.save(list, screens);
    }
}

} // namespace welmo::termctl
