// `tovwelmo term-host`: the terminal session host on the store's socket. The application starts
// it with exactly that argument list; it ends by returning, after its socket and sessions closed.

#include "Commands.hpp"
#include "RemoteCore/TermPaths.hpp"
#include "term/host/TermHost.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>

namespace welmo::tovwelmo {

namespace {
// With no session, no client and remote access off for this long, the host ends itself; the
// application starts a new one when it needs one.
constexpr double kIdleExit = 30;
} // namespace

int termHostCommand(const Args& args, const cli::Streams& io) {
    cli::noArguments(args);
    // A client that goes away mid-write is the connection's business, never the process's.
    std::signal(SIGPIPE, SIG_IGN);
    boost::asio::io_context main;
    boost::asio::signal_set stopSignals(main, SIGTERM, SIGHUP, SIGINT);
    stopSignals.async_wait([&main](const boost::system::error_code&, int) { main.stop(); });

    std::string path = TermPaths::socketPath();
    TermHost host(path);
    host.idleExit = kIdleExit;
    // The sessions outlive this process: the next host restores them from here.
    host.store.emplace(TermSessionStore::defaultDirectory());
    host.onIdleExit = [&main] { boost::asio::post(main, [&main] { main.stop(); }); };
    try {
        host.start();
    } catch (const TermHostError& e) {
        if (e.kind == TermHostError::Kind::alreadyRunning) {
            std::fprintf(io.err, "error: a session host is already running on %s\n", path.c_str());
        } else {
            std::fprintf(io.err, "error: cannot listen on %s: %s\n", path.c_str(), e.what());
        }
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(io.err, "error: cannot listen on %s: %s\n", path.c_str(), e.what());
        return 1;
    }
    main.run();
    // A signal to end comes here too: the sessions are saved before they are closed.
    host.saveForExit();
    host.stop();
    return 0;
}

} // namespace welmo::tovwelmo
