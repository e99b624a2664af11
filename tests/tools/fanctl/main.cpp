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

struct Session {
    std::shared_ptr<FanHelperConnection> connection;
    double hold = 0;
    std::chrono::milliseconds limit{5000};
};

Session open(const cli::Arguments& a) {
    FanHelperEndpoint endpoint{a.value("--socket").value_or(FanHelperIDs::socketPath), {0, ::geteuid()}};
    Session s{openFanHelperConnection(endpoint)};
    s.hold = a.number("--hold", 0, 3600).value_or(0);
    s.limit = std::chrono::milliseconds(int64_t(a.number("--timeout", 0.1, 60).value_or(5) * 1000));
    return s;
}

// Prints the failure, or keeps the connection open for the hold, beating every 10 s as the
// application does.
int finish(Session& s, const WaitedCall& w, bool ok, const cli::Streams& io) {
    if (w.outcome == WaitedCall::Outcome::failed) {
        std::fprintf(io.err, "error: %s\n", w.error.c_str());
        return 1;
    }
    if (w.outcome == WaitedCall::Outcome::timedOut) {
        s.connection->invalidate(); // a late reply is dropped, never handled
        std::fprintf(io.err, "error: no answer in %.1f s\n", double(s.limit.count()) / 1000);
        return 1;
    }
    std::fflush(io.out);
    using Clock = std::chrono::steady_clock;
    auto until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.hold));
    auto proxy = s.connection->remoteObjectProxy([](std::string) {});
    while (Clock::now() < until) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::seconds(10), until - Clock::now()));
        proxy->heartbeat();
    }
    return ok ? 0 : 1;
}

const std::initializer_list<cli::Option> kOptions = {
    {"--socket", cli::Option::value}, {"--hold", cli::Option::value}, {"--timeout", cli::Option::value}};

int statusCommand(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, kOptions);
    a.positional(0, 0);
    auto s = open(a);
    auto w = waitForCall(*s.connection, s.limit, [&](FanHelperProtocol& helper, std::function<void()> done) {
        helper.statusWithReply([&io, done](std::string text) {
            std::fprintf(io.out, "%s\n", text.c_str());
            done();
        });
    });
    return finish(s, w, true, io);
}

int setCommand(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, kOptions);
    auto p = a.positional(2, 3, "INDEX");
    int64_t fan = cli::integerArgument(p[0], "INDEX");
    std::string mode = cli::choiceArgument(p[1], "the mode", {"auto", "manual"});
    if ((mode == "manual") != (p.size() == 3)) {
        throw cli::UsageError(mode == "manual" ? "missing RPM" : "auto takes no speed");
    }
    double rpm = p.size() == 3 ? cli::numberArgument(p[2], "RPM") : 0;
    auto s = open(a);
    bool ok = false;
    auto w = waitForCall(*s.connection, s.limit, [&](FanHelperProtocol& helper, std::function<void()> done) {
        helper.setFan(fan, mode, rpm, [&io, &ok, done](bool answer, std::string message) {
            ok = answer;
            std::fprintf(io.out, "%s %s\n", answer ? "true" : "false", message.c_str());
            done();
        });
    });
    return finish(s, w, ok, io);
}

int resetCommand(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, kOptions);
    a.positional(0, 0);
    auto s = open(a);
    bool ok = false;
    auto w = waitForCall(*s.connection, s.limit, [&](FanHelperProtocol& helper, std::function<void()> done) {
        helper.resetAllWithReply([&io, &ok, done](bool answer) {
            ok = answer;
            std::fprintf(io.out, "%s\n", answer ? "true" : "false");
            done();
        });
    });
    return finish(s, w, ok, io);
}

// One-way: a status call behind it shows that the helper read it.
int heartbeatCommand(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, kOptions);
    a.positional(0, 0);
    auto s = open(a);
    auto w = waitForCall(*s.connection, s.limit, [&](FanHelperProtocol& helper, std::function<void()> done) {
        helper.heartbeat();
        helper.statusWithReply([done](std::string) { done(); });
    });
    return finish(s, w, true, io);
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
    std::vector<const char*> leading;
    while (args.size() > 2 && std::strncmp(args[1], "--", 2) == 0 && std::strcmp(args[1], "--help") != 0 &&
           std::strchr(args[1], '=') == nullptr) {
        leading.insert(leading.end(), {args[1], args[2]});
        args.erase(args.begin() + 1, args.begin() + 3);
    }
    if (args.size() > 1) {
        args.insert(args.begin() + 2, leading.begin(), leading.end());
    } else {
        args.insert(args.end(), leading.begin(), leading.end());
    }
    return cli::runMain(tool, int(args.size()), args.data());
}
