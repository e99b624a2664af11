// Clients of the session host: "talk" sends control messages and prints what comes back;
// "attach" follows one session and prints one line per frame.
#include "Command.hpp"
#include "FrameLine.hpp"
#include "term/client/TermConnection.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <cstdio>
#include <iostream>

namespace termctl {
namespace {

using namespace std::chrono_literals;

int usage(const std::string& why, const char* line) {
    std::cerr << "error: " << why << "\nusage: termctl " << line << "\n";
    return 2;
}

std::optional<long> number(const std::string& text) {
    long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 0) {
        return std::nullopt;
    }
    return v;
}

void print(const welmo::TermFrame& frame) {
    std::printf("%s\n", frameLine(frame).c_str());
    std::fflush(stdout);
}

std::shared_ptr<welmo::TermConnection> open(const std::string& socket, boost::asio::io_context& io) {
    auto c = welmo::TermConnection::connect(socket, io.get_executor());
    if (!c) {
        std::cerr << "error: cannot reach a session host of this user at " << socket << "\n";
    }
    return c;
}

} // namespace

const char* const kTalkUsage = "talk SOCKET [--until OP] [--quiet MS] JSON...";
const char* const kAttachUsage =
    "attach SOCKET (SESSION | --create [--command CMD]) [--cols N] [--rows N] [--input DATA] [--count N]";

int talkCommand(const Args& args) {
    if (args.empty()) {
        return usage("no socket given", kTalkUsage);
    }
    std::optional<std::string> until;
    long quiet = 1000;
    std::vector<welmo::TermMessage> messages;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--until" && i + 1 < args.size()) {
            until = args[++i];
        } else if (args[i] == "--quiet" && i + 1 < args.size() && number(args[i + 1])) {
            quiet = *number(args[++i]);
        } else if (auto m = welmo::decodeMessage(args[i])) {
            messages.push_back(*m);
        } else {
            return usage("not a control message: " + args[i], kTalkUsage);
        }
    }
    boost::asio::io_context io;
    auto c = open(args[0], io);
    if (!c) {
        return 1;
    }
    bool seen = false;
    boost::asio::steady_timer timer(io);
    auto rearm = [&] {
        timer.expires_after(std::chrono::milliseconds(quiet));
        timer.async_wait([&](boost::system::error_code ec) {
            if (!ec) {
                io.stop();
            }
        });
    };
    c->onFrame = [&](welmo::TermFrame frame) {
        print(frame);
        if (until && frame.kind == welmo::TermFrame::Kind::control && frame.message.op == *until) {
            seen = true;
            io.stop();
        } else {
            rearm();
        }
    };
    c->onClose = [&] { io.stop(); };
    c->start();
    for (const auto& m : messages) {
        c->send(welmo::TermFrame::control(m));
    }
    rearm();
    io.run();
    c->close();
    if (until && !seen) {
        std::cerr << "error: no \"" << *until << "\" came back\n";
        return 1;
    }
    return 0;
}

int attachCommand(const Args& args) {
    if (args.size() < 2) {
        return usage("no socket or session given", kAttachUsage);
    }
    std::optional<std::string> session;
    bool create = false;
    welmo::TermMessage request{"attach"};
    std::optional<std::string> input;
    long count = -1;
    for (size_t i = 1; i < args.size(); ++i) {
        bool more = i + 1 < args.size();
        if (args[i] == "--create") {
            create = true;
        } else if (args[i] == "--command" && more) {
            request.command = args[++i];
        } else if ((args[i] == "--cols" || args[i] == "--rows") && more && number(args[i + 1])) {
            (args[i] == "--cols" ? request.cols : request.rows) = *number(args[i + 1]);
            ++i;
        } else if (args[i] == "--count" && more && number(args[i + 1])) {
            count = *number(args[++i]);
        } else if (args[i] == "--input" && more && unescaped(args[i + 1])) {
            input = unescaped(args[++i]);
        } else if (args[i].rfind("--", 0) != 0 && !session) {
            session = args[i];
        } else {
            return usage("bad argument \"" + args[i] + "\"", kAttachUsage);
        }
    }
    if (create == session.has_value()) {
        return usage("name a session or --create one", kAttachUsage);
    }
    if (create) {
        request.op = "create";
    } else {
        request.session = session;
    }
    boost::asio::io_context io;
    auto c = open(args[0], io);
    if (!c) {
        return 1;
    }
    int status = 0;
    bool attached = false;
    long printed = 0;
    c->onFrame = [&](welmo::TermFrame frame) {
        print(frame);
        const auto& m = frame.message;
        bool control = frame.kind == welmo::TermFrame::Kind::control;
        if (control && m.op == "created") {
            session = m.session;
        } else if (control && m.op == "attached" && !attached) {
            attached = true;
            if (input && session) {
                c->send(welmo::TermFrame::input(*session, welmo::Bytes(input->begin(), input->end())));
            }
        } else if (control && m.op == "error") {
            status = 1;
            io.stop();
        } else if (control && m.op == "exited" && m.session == session) {
            io.stop();
        }
        if (count >= 0 && ++printed >= count) {
            io.stop();
        }
    };
    c->onClose = [&] {
        status = attached ? status : 1;
        io.stop();
    };
    c->start();
    welmo::TermMessage hello{"hello"};
    hello.client = "termctl";
    c->send(welmo::TermFrame::control(hello));
    c->send(welmo::TermFrame::control(request));
    io.run();
    c->close();
    return status;
}

} // namespace termctl
