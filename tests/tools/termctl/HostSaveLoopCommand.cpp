#include "Commands.hpp"
#include "term/host/TermHost.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

namespace welmo::termctl {

// A session host that saves its two busy sessions every few milliseconds until killed: a host
// killed in the middle of a save must leave the previous list whole.
int hostSaveLoopCommand(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {});
    auto operands = a.positional(2, 2, "SOCKET FOLDER");
    TermHost host(operands[0]);
    host.shell = "/bin/sh";
    host.store.emplace(operands[1]);
    host.savePeriod = std::chrono::milliseconds(2);
    host.start();
    for (int i = 0; i < 2; ++i) {
        host.onQueue([&host] {
            host.createSession(std::nullopt, std::nullopt,
                               std::string("while :; do echo tick; sleep 0.01; done"), 80, 24, "");
        });
    }
    while (host.store->load().size() < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fputs("saving\n", io.out);
    std::fflush(io.out);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
    }
}

} // namespace welmo::termctl
