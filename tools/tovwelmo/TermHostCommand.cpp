// `tovwelmo term-host`: the terminal session host on the store's socket, with the remote gateway
// beside it and the push notifications of load, disk space and finished commands. The application
// starts it with exactly that argument list; it ends by returning, after its socket and sessions
// closed.

#include "BuildInfo.hpp"
#include "Commands.hpp"
#include "RemoteCore/TermPaths.hpp"
#include "core/common/Log.hpp"
#include "term/gateway/PushNotifier.hpp"
#include "term/gateway/PushRules.hpp"
#include "term/gateway/RemoteGateway.hpp"
#include "term/gateway/RemoteIdentity.hpp"
#include "term/gateway/RemoteServices.hpp"
#include "term/host/TermHost.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cmath>
#include <csignal>
#include <cstdio>

namespace welmo::tovwelmo {

namespace {
// With no session, no client and remote access off for this long, the host ends itself; the
// application starts a new one when it needs one.
constexpr double kIdleExit = 30;
// How often load and disk space are judged for the phones while any phone wants to hear.
constexpr auto kPushCheck = std::chrono::seconds(30);
// Below this much free space on the startup volume the phones hear of it.
constexpr double kLowDiskGB = 10.0;

std::optional<std::string> joined(const std::vector<std::string>& reasons) {
    if (reasons.empty()) {
        return std::nullopt;
    }
    std::string out;
    for (const auto& r : reasons) {
        out += (out.empty() ? "" : " ") + r;
    }
    return out;
}

// Load and disk notices: only while remote access is on and some phone is registered, so an
// unused host takes no samples.
class PushChecks {
  public:
    PushChecks(boost::asio::io_context& io, RemoteServices& services, PushRules& rules)
        : timer_(io), services_(services), rules_(rules) {}

    void start() { arm(std::chrono::seconds(0)); }

  private:
    void arm(std::chrono::seconds after) {
        timer_.expires_after(after);
        timer_.async_wait([this](const boost::system::error_code& ec) {
            if (ec) {
                return;
            }
            check();
            arm(kPushCheck);
        });
    }

    void check() {
        if (!RemoteIdentity::isEnabled() || PushNotifier::registrations().empty()) {
            return;
        }
        auto sample = services_.snapshot(RemoteServices::freshFor);
        const auto& assessment = sample.assessment;
        if (auto builder = rules_.loadMessage(rawValue(assessment.level), joined(assessment.reasons),
                                              joined(assessment.reasonsRu))) {
            PushNotifier::send(
                "load", [](const RemotePushRegistration& r) { return r.load; }, *builder);
        }
        if (auto startup = sample.metrics.startupVolume()) {
            double freeGB = double(startup->freeBytes) / 1e9;
            if (auto builder = rules_.diskMessage(freeGB, kLowDiskGB)) {
                PushNotifier::send(
                    "disk", [](const RemotePushRegistration& r) { return r.disk; }, *builder);
            }
        }
    }

    boost::asio::steady_timer timer_;
    RemoteServices& services_;
    PushRules& rules_;
};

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
    // A phone that asked for it hears of commands that ran at least its number of minutes.
    host.onCommandFinished = [](const TermHost::CommandFinished& finished) {
        double ran = finished.duration;
        PushNotifier::send(
            "command",
            [ran](const RemotePushRegistration& r) {
                return r.commands && std::isfinite(ran) && ran >= double(r.commandMinutes) * 60;
            },
            PushRules::commandMessage(finished));
    };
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

    RemoteServices services(RemoteServices::Sources::machine(kVersion, kBuild));
    PushRules rules;
    auto gateway = RemoteGateway::make(path);
    gateway->services = [&services](const TermMessage& request) { return services.answer(request); };
    gateway->onProblem = [](const std::string& text) { log::warning("remote access: " + text); };
    gateway->onLinkEnded = [](const std::string& text) { log::warning("remote access: " + text); };
    // A new port each time remote access is switched on; devices on the local network find it by
    // service discovery, a person by this line.
    gateway->onListening = [](uint16_t port) {
        log::warning("remote access: listening on TCP port " + std::to_string(port));
    };
    gateway->start();
    PushChecks pushChecks(main, services, rules);
    pushChecks.start();

    main.run();
    // The peers go first, so nothing reaches the sessions while they are saved and closed.
    gateway.reset();
    // A signal to end comes here too: the sessions are saved before they are closed. A save that
    // did not reach the disk is a failure the launcher and the log should see.
    const bool saved = host.saveForExit();
    host.stop();
    return saved ? 0 : 1;
}

} // namespace welmo::tovwelmo
