/*
 * Runs the helper. It parses the options, catches the stop signals, checks the runtime folder, and
 * builds the hwmon fans and engine if hwmon exists. The service then gives back any fans left
 * taken before the server listens. A one-second watchdog shares the event loop. When the loop
 * ends, the server stops first and the fans are handed back last.
 */
#include "Commands.hpp"
#include "FanHelperServer.hpp"
#include "FanHelperService.hpp"
#include "HwmonFans.hpp"
#include "core/common/Scheduler.hpp"
#include "core/fan/FanHelperIDs.hpp"
#include "platform/SMCClient.hpp"

#include <boost/asio/signal_set.hpp>
#include <csignal>

namespace welmo::fanhelper {

namespace {

// Each value must be an integer from 0 to 4294967294.
template <class Id> std::vector<Id> ids(const cli::Arguments& a, std::string_view option) {
    std::vector<Id> out;
    for (const auto& text : a.values(option)) {
        out.push_back(Id(cli::integerArgument(text, option, 0, 4294967294)));
    }
    return out;
}

} // namespace

int serveCommand(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {{"--socket", cli::Option::value},
                            {"--hwmon-root", cli::Option::value},
                            {"--allow-uid", cli::Option::value},
                            {"--allow-gid", cli::Option::value}});
    a.positional(0, 0);
    ServerOptions options{a.value("--socket").value_or(FanHelperIDs::socketPath),
                          ids<uid_t>(a, "--allow-uid"), ids<gid_t>(a, "--allow-gid")};
    // A helper with no one allowed is refused as a usage error.
    if (options.allowUsers.empty() && options.allowGroups.empty()) {
        throw cli::UsageError("name the users or groups to serve with --allow-uid or --allow-gid");
    }
    std::string sysRoot = a.value("--hwmon-root").value_or("/sys");

    auto say = [&io](const std::string& line) {
        std::fprintf(io.err, "%s\n", line.c_str());
        std::fflush(io.err);
    };
    // Whatever ends the helper, the fans it set go back to automatic control first; the signals are
    // caught from the start, before anyone can reach the helper.
    boost::asio::io_context io_context;
    boost::asio::signal_set signals(io_context, SIGTERM, SIGINT, SIGHUP);
    // A signal only stops the loop, so the run below returns and the hand-back after it still
    // happens.
    signals.async_wait([&](const boost::system::error_code& error, int) {
        if (!error) {
            io_context.stop();
        }
    });
    // Writing to a client that has closed would otherwise end the process before its fans go back.
    std::signal(SIGPIPE, SIG_IGN);

    // The record of the fans taken lives in the runtime folder: it must be safe before it is read.
    if (auto why = prepareRuntimeFolder(options.socketPath)) {
        std::fprintf(io.err, "error: %s\n", why->c_str());
        return 1;
    }
    std::shared_ptr<FanEngine> engine;
    std::shared_ptr<HwmonFans> fans;
    // Without hwmon, the engine and fans stay null, and status reports that no fan can be set.
    if (auto client = platform::openLinuxSMCClient(sysRoot)) {
        fans = std::make_shared<HwmonFans>(sysRoot, client, takenFansFile(options.socketPath), say);
        engine = std::make_shared<FanEngine>(std::make_shared<SMC>(fans));
        engine->log = say;
    } else {
        say("no hwmon under " + sysRoot + ": serving without fans");
    }

    FanHelperService service(engine, helperVersion(), FanHelperService::Clock::now, fans);
    service.log = say;
    // The fans are handed back before the server starts, so no call can find a fan left manual.
    service.start();
    FanHelperServer server(io_context, service, options);
    server.log = say;
    if (auto why = server.start()) {
        std::fprintf(io.err, "error: %s\n", why->c_str());
        return 1;
    }
    IoContextScheduler scheduler(io_context);
    // The check runs on the same loop as the calls, so it never runs between the steps of a call.
    auto watchdog = scheduler.every(std::chrono::seconds(1), [&service] { service.checkHeartbeat(); });

    say("serving " + options.socketPath);
    try {
        io_context.run();
    } catch (const std::exception& e) {
        // Whatever broke, the fans are handed back below before the helper ends.
        say(std::string("stopping after an error: ") + e.what());
    }
    // The server stops before the hand-back, so no call can set a fan after it.
    server.stop();
    service.shutdown();
    say("stopped");
    return 0;
}

} // namespace welmo::fanhelper
