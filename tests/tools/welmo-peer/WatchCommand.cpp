// welmo-peer watch: follows one machine through the application's own peer connection and prints
// each change, one line each, led by the seconds since the start: "state searching",
// "state connecting relay" (or "tcp"), "state connected", "state failed: REASON", "state rejected",
// "status LEVEL NAME" for every status that arrives, "renamed NAME".
#include "PeerSession.hpp"
#include "RemoteCore/MacPeer.hpp"
#include "core/common/Scheduler.hpp"
#include "platform/Bonjour.hpp"

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>

namespace welmo::peer {

int watchCommand(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {{"--link", cli::Option::value},
                            {"--relay", cli::Option::value},
                            {"--key", cli::Option::value},
                            {"--timeout", cli::Option::value}});
    a.positional(0, 0);
    auto pairing = pairingArgument(a);
    if (auto relay = a.value("--relay")) {
        useRelay(*relay);
    }
    double seconds = a.number("--timeout", 0.1, 86400).value_or(20);
    auto key = deviceKey(a.value("--key"));

    // One thread runs both the main queue and the peer's network queue.
    boost::asio::io_context loop;
    IoContextScheduler main(loop);
    auto start = std::chrono::steady_clock::now();
    auto say = [&](const std::string& line) {
        double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(io.out, "%.3f %s\n", at, line.c_str());
        std::fflush(io.out);
    };
    auto peer = MacPeer::make({&main, loop.get_executor(), platform::bonjour()}, pairing, key, "welmo-peer");
    std::string shown;
    std::optional<RemoteStatus> lastStatus;
    peer->observe([&] {
        std::string state = "state " + describe(peer->state());
        if (peer->state().kind == MacPeer::State::Kind::connecting) {
            state += peer->viaRelay() ? " relay" : " tcp";
        }
        if (state != shown) {
            shown = state;
            say(state);
        }
        if (peer->status() && peer->status() != lastStatus) {
            lastStatus = peer->status();
            say("status " + lastStatus->level + " " + lastStatus->macName);
        }
    });
    peer->renamed = [&](const MacPeer::Paired& paired) { say("renamed " + paired.macName); };
    peer->connect();
    loop.run_for(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds)));
    // A refused code is the one end that no new attempt follows.
    bool rejected = peer->state().kind == MacPeer::State::Kind::rejected;
    peer->disconnect();
    return rejected ? 1 : 0;
}

} // namespace welmo::peer
