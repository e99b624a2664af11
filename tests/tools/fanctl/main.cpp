// fanctl: a test client of the fan helper. It sends one call, prints the reply, and can keep its
// connection open afterwards so tests can drop it while a fan is manual.
#include "core/fan/FanHelperConnection.hpp"
#include "core/fan/FanHelperIDs.hpp"
#include "tools/common/CommandTable.hpp"

#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

using namespace welmo;

namespace {

using Done = std::function<void(bool ok)>;

// Makes one call with the reply handler `make` sets up, which prints the reply and calls `done`;
// then prints a failure, or keeps the connection open for --hold, beating every 10 s as the
// application does.
int call(const cli::Arguments& a, const cli::Streams& io,
         const std::function<void(FanHelperProtocol& helper, Done done)>& make) {
    // --socket replaces the default socket path.
    FanHelperEndpoint endpoint{a.value("--socket").value_or(FanHelperIDs::socketPath), {0, ::geteuid()}};
    auto connection = openFanHelperConnection(endpoint);
    // --hold takes 0 to 3600 seconds, and the default of 0 means no hold; --timeout takes 0.1 to
    // 60 seconds and defaults to 5.
    double hold = a.number("--hold", 0, 3600).value_or(0);
    double limit = a.number("--timeout", 0.1, 60).value_or(5);
    // The verdict lives in shared storage so the reply handler, wherever it is kept, can record it
    // for the return below.
    auto ok = std::make_shared<bool>(false);
    // The timeout in seconds becomes whole milliseconds: 2.5 s gives 2500 ms.
    auto w = waitForCall(*connection, std::chrono::milliseconds(int64_t(limit * 1000)),
                         [&](FanHelperProtocol& helper, std::function<void()> done) {
                             // The reply's verdict is stored before waitForCall is told the call
                             // is done.
                             make(helper, [ok, done](bool answer) {
                                 *ok = answer;
                                 done();
                             });
                         });
    if (w.outcome == WaitedCall::Outcome::failed) {
        std::fprintf(io.err, "error: %s\n", w.error.c_str());
        return 1;
    }
    if (w.outcome == WaitedCall::Outcome::timedOut) {
        connection->invalidate(); // a late reply is dropped, never handled
        std::fprintf(io.err, "error: no answer in %.1f s\n", limit);
        return 1;
    }
    // The printed reply is flushed before any hold, so a test sees it while the connection is
    // still open.
    std::fflush(io.out);
    using Clock = std::chrono::steady_clock;
    // With a hold of 0, the end time is now, so the loop below never runs and the tool returns at
    // once.
    auto until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(hold));
    auto proxy = connection->remoteObjectProxy([](std::string) {});
    // The loop sleeps at most 10 s at a time and beats after each sleep. A hold of 25 s sleeps 10,
    // 10 and 5 s and sends three heartbeats.
    while (Clock::now() < until) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::seconds(10), until - Clock::now()));
        proxy->heartbeat();
    }
    // The exit status comes from the reply, not from the hold.
    return *ok ? 0 : 1;
}

// Every subcommand accepts the same three options.
const std::initializer_list<cli::Option> kOptions = {
    {"--socket", cli::Option::value}, {"--hold", cli::Option::value}, {"--timeout", cli::Option::value}};

int statusCommand(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, kOptions);
    // status takes no positional arguments.
    a.positional(0, 0);
    return call(a, io, [&io](FanHelperProtocol& helper, Done done) {
        helper.statusWithReply([&io, done](std::string text) {
            std::fprintf(io.out, "%s\n", text.c_str());
            done(true);
        });
    });
}

int setCommand(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, kOptions);
    auto p = a.positional(2, 3, "INDEX");
    int64_t fan = cli::integerArgument(p[0], "INDEX");
    std::string mode = cli::choiceArgument(p[1], "the mode", {"auto", "manual"});
    // manual needs an RPM and auto must not have one: "set 1 manual" is missing its RPM, and "set
    // 1 auto 2000" is refused.
    if ((mode == "manual") != (p.size() == 3)) {
        throw cli::UsageError(mode == "manual" ? "missing RPM" : "auto takes no speed");
    }
    // auto sends an RPM of 0.
    double rpm = p.size() == 3 ? cli::numberArgument(p[2], "RPM") : 0;
    return call(a, io, [&](FanHelperProtocol& helper, Done done) {
        helper.setFan(fan, mode, rpm, [&io, done](bool ok, std::string message) {
            std::fprintf(io.out, "%s %s\n", ok ? "true" : "false", message.c_str());
            done(ok);
        });
    });
}

int resetCommand(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, kOptions);
    a.positional(0, 0);
    return call(a, io, [&io](FanHelperProtocol& helper, Done done) {
        helper.resetAllWithReply([&io, done](bool ok) {
            std::fprintf(io.out, "%s\n", ok ? "true" : "false");
            done(ok);
        });
    });
}

// One-way: a status call behind it shows that the helper read it.
int heartbeatCommand(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, kOptions);
    a.positional(0, 0);
    return call(a, io, [](FanHelperProtocol& helper, Done done) {
        helper.heartbeat();
        // The status reply is not printed; its arrival alone ends the call with success.
        helper.statusWithReply([done](std::string) { done(true); });
    });
}

} // namespace

int main(int argc, char** argv) {
    const cli::Tool tool{
        "fanctl",
        "",
        {
            {"status", "[--socket PATH] [--hold S] [--timeout S]", "print the helper's status",
             statusCommand},
            {"set", "INDEX auto|manual [RPM] [--socket PATH] [--hold S] [--timeout S]",
             "put one fan under automatic or manual control", setCommand},
            {"reset", "[--socket PATH] [--hold S] [--timeout S]", "every fan back to automatic control",
             resetCommand},
            {"heartbeat", "[--socket PATH] [--hold S] [--timeout S]", "send one heartbeat", heartbeatCommand},
        },
    };
    // "fanctl --socket PATH COMMAND …" reads as "fanctl COMMAND … --socket PATH".
    std::vector<const char*> args(argv, argv + argc);
    // Leading "--option value" pairs are moved past the command name. The loop stops at --help, at
    // an "--option=value" word, or when no value could follow the option.
    std::vector<const char*> leading;
    // Example: "fanctl --socket /s status" becomes [fanctl, status] with [--socket, /s] set aside.
    while (args.size() > 2 && std::strncmp(args[1], "--", 2) == 0 && std::strcmp(args[1], "--help") != 0 &&
           std::strchr(args[1], '=') == nullptr) {
        leading.insert(leading.end(), {args[1], args[2]});
        args.erase(args.begin() + 1, args.begin() + 3);
    }
    if (args.size() > 1) {
        // The set-aside pairs go right after the command name, giving "fanctl status --socket /s".
        args.insert(args.begin() + 2, leading.begin(), leading.end());
    } else {
        // With nothing left but the program name, for example "fanctl --socket /s", the pairs are
        // put back at the end unchanged.
        args.insert(args.end(), leading.begin(), leading.end());
    }
    return cli::runMain(tool, int(args.size()), args.data());
}
