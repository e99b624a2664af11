#include "Commands.hpp"
#include "RemoteCore/TermPaths.hpp"
#include "term/host/TermHost.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>

namespace tovwelmo {

namespace {
// With no session, no client and remote access off for this long, the host ends itself; the
// application starts a new one when it needs one.
constexpr double kIdleExit = 30;
} // namespace

int termHost(const Args& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "error: term-host takes no arguments\n");
        return 2;
    }
    // A client that goes away mid-write is the connection's business, never the process's.
    std::signal(SIGPIPE, SIG_IGN);
    boost::asio::io_context main;
    boost::asio::signal_set stopSignals(main, SIGTERM, SIGHUP, SIGINT);
    stopSignals.async_wait([&main](const boost::system::error_code&, int) { main.stop(); });

    std::string path = welmo::TermPaths::socketPath();
    welmo::TermHost host(path);
    host.idleExit = kIdleExit;
    host.onIdleExit = [&main] { boost::asio::post(main, [&main] { main.stop(); }); };
    try {
        host.start();
    } catch (const welmo::TermHostError& e) {
        if (e.kind == welmo::TermHostError::Kind::alreadyRunning) {
            std::fprintf(stderr, "error: a session host is already running on %s\n", path.c_str());
        } else {
            std::fprintf(stderr, "error: cannot listen on %s: %s\n", path.c_str(), e.what());
        }
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: cannot listen on %s: %s\n", path.c_str(), e.what());
        return 1;
    }
    main.run();
    host.saveForExit();
    host.stop();
    return 0;
}

} // namespace tovwelmo
