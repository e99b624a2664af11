// Clients of the session host: "talk" sends control messages and prints what comes back;
// "attach" follows one session and prints one line per frame.
#include "Commands.hpp"
#include "FrameLine.hpp"
#include "term/client/TermConnection.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>

namespace welmo::termctl {
namespace {

// Each line is flushed at once so a test reading the pipe sees frames as they arrive.
void print(const TermFrame& frame, const cli::Streams& io) {
    std::fprintf(io.out, "%s\n", frameLine(frame).c_str());
    std::fflush(io.out);
}

std::shared_ptr<TermConnection> open(const std::string& socket, boost::asio::io_context& queue,
                                     const cli::Streams& io) {
    // On a failed connect the error is printed here and a null connection is returned; callers
    // then exit with 1.
    auto c = TermConnection::connect(socket, queue.get_executor());
    if (!c) {
        std::fprintf(io.err, "error: no session host of this user answers at %s\n", socket.c_str());
    }
    return c;
}

} // namespace

int talkCommand(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {{"--until", cli::Option::value}, {"--quiet", cli::Option::value}});
    auto words = a.positional(1, cli::Arguments::many, "SOCKET");
    auto until = a.value("--until");
    // --quiet is a silence in milliseconds, at least 1 and 1000 by default.
    int64_t quiet = a.integer("--quiet", 1).value_or(1000);
    std::vector<TermMessage> messages;
    // All messages are parsed before connecting, so a bad argument fails without touching the
    // host.
    for (size_t i = 1; i < words.size(); ++i) {
        auto m = decodeMessage(words[i]);
        if (!m) {
            throw cli::UsageError("not a control message: " + words[i]);
        }
        messages.push_back(std::move(*m));
    }
    boost::asio::io_context queue;
    auto c = open(words[0], queue, io);
    if (!c) {
        return 1;
    }
    bool seen = false;
    boost::asio::steady_timer timer(queue);
    // Each call restarts the quiet timer. Re-arming cancels the pending wait, whose handler then
    // gets an error and leaves the queue running.
    auto rearm = [&] {
        timer.expires_after(std::chrono::milliseconds(quiet));
        timer.async_wait([&](boost::system::error_code ec) {
            if (!ec) {
                queue.stop();
            }
        });
    };
    // Every frame except the awaited --until op restarts the timer. talk therefore ends on that
    // op, after the quiet time without frames, or when the host closes.
    c->onFrame = [&](TermFrame frame) {
        print(frame, io);
        if (until && frame.kind == TermFrame::Kind::control && frame.message.op == *until) {
            seen = true;
            queue.stop();
        } else {
            rearm();
        }
    };
    c->onClose = [&] { queue.stop(); };
    c->start();
    for (const auto& m : messages) {
        c->send(TermFrame::control(m));
    }
    // The timer is armed after sending, so a host that never answers still ends the run after the
    // quiet time.
    rearm();
    queue.run();
    c->close();
    // With --until, ending for silence or close before the awaited op is a failure.
    if (until && !seen) {
        std::fprintf(io.err, "error: no \"%s\" came back\n", until->c_str());
        return 1;
    }
    return 0;
}

int attachCommand(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {{"--create"},
                            {"--command", cli::Option::value},
                            {"--cols", cli::Option::value},
                            {"--rows", cli::Option::value},
                            {"--input", cli::Option::value},
                            {"--count", cli::Option::value}});
    auto words = a.positional(1, 2, "SOCKET");
    bool create = a.flag("--create");
    std::optional<std::string> session;
    if (words.size() == 2) {
        session = words[1];
    }
    // Exactly one of a session name and --create must be given.
    if (create == session.has_value()) {
        throw cli::UsageError("name a session or --create one");
    }
    TermMessage request{create ? "create" : "attach"};
    request.session = session;
    request.command = a.value("--command");
    request.cols = a.integer("--cols", 0, 65535);
    request.rows = a.integer("--rows", 0, 65535);
    // Without --count the limit is -1, and only a positive count ever stops the run.
    int64_t count = a.integer("--count", 1).value_or(-1);
    std::optional<std::string> input;
    if (auto text = a.value("--input")) {
        input = unescaped(*text);
        if (!input) {
            throw cli::UsageError("bad escape in \"" + *text + "\"");
        }
    }
    boost::asio::io_context queue;
    auto c = open(words[0], queue, io);
    if (!c) {
        return 1;
    }
    int status = 0;
    bool attached = false;
    int64_t printed = 0;
    c->onFrame = [&](TermFrame frame) {
        print(frame, io);
        const auto& m = frame.message;
        bool control = frame.kind == TermFrame::Kind::control;
        // A created session's name is remembered so that input and "exited" can be matched to it.
        if (control && m.op == "created") {
            session = m.session;
        } else if (control && m.op == "attached" && !attached) {
            attached = true;
            if (input && session) {
                c->send(TermFrame::input(*session, Bytes(input->begin(), input->end())));
            }
        } else if (control && m.op == "error") {
            status = 1;
            queue.stop();
        } else if (control && m.op == "exited" && m.session == session) {
            queue.stop();
        }
        // Every printed frame, control frames included, counts toward --count.
        if (count > 0 && ++printed >= count) {
            queue.stop();
        }
    };
    c->onClose = [&] {
        // A close before "attached" is a failure; after it, the status so far stands.
        status = attached ? status : 1;
        queue.stop();
    };
    c->start();
    // The hello goes out before the create or attach request.
    TermMessage hello{"hello"};
    hello.client = "termctl";
    c->send(TermFrame::control(hello));
    c->send(TermFrame::control(request));
    queue.run();
    c->close();
    return status;
}

} // namespace welmo::termctl
