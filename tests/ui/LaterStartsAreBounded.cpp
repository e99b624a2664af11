// The running application's side of the one-instance socket against raw clients: a request is
// answered once it is whole, and one that is too long, names too many switches or never ends is
// let go unanswered without holding up the starts behind it.

#include "Tovik_Welmo/shell/ui/InstanceServer.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/ui/QtApp.hpp"

#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace welmo;
using namespace std::chrono_literals;
using platform::SingleInstance;

namespace {

struct Client {
    platform::OwnedFd fd;

    explicit Client(const std::string& socketPath) : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    // Sends what it can of `text`; a server that stopped reading ends the sending.
    void send(const std::string& text, bool done) {
        size_t sent = 0;
        while (sent < text.size()) {
            pollfd p{fd.get(), POLLOUT, 0};
            if (::poll(&p, 1, 10000) <= 0) {
                break;
            }
            ssize_t n = ::send(fd.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0 && errno != EAGAIN) {
                break;
            }
            sent += n > 0 ? size_t(n) : 0;
        }
        if (done) {
            ::shutdown(fd.get(), SHUT_WR);
        }
    }
    // Everything the server says until it closes (or 60 s pass: "(open)").
    std::string answer() {
        std::string text;
        char buffer[64];
        for (;;) {
            pollfd p{fd.get(), POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) {
                return "(open)";
            }
            ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
            if (n <= 0) {
                return text;
            }
            text.append(buffer, size_t(n));
        }
    }
};

struct Running {
    platform::fake::TempDir tmp;
    SingleInstance instance = SingleInstance::claim(tmp / "run");
    std::vector<std::vector<StartSwitches::Deferred>> handed;
    InstanceServer server{instance, [this](const auto& asked) { handed.push_back(asked); }};
    std::string socket() const { return tmp / "run/instance.sock"; }

    // The event loop served while `client` runs on a thread of its own.
    template <typename F> auto serve(F client) {
        auto result = std::async(std::launch::async, std::move(client));
        EXPECT_TRUE(
            test_ui::waitFor([&] { return result.wait_for(0s) == std::future_status::ready; }, 120000));
        return result.get();
    }
};

TEST(LaterStarts, AWholeRequestIsAnsweredAndHandedOn) {
    test_ui::app();
    Running running;
    ASSERT_EQ(running.instance.role(), SingleInstance::Role::first) << running.instance.problem();
    auto answer = running.serve([&] {
        Client c(running.socket());
        c.send("{\"show\":[{\"switch\":\"my-macs\",\"value\":\"\"}]}", true);
        return c.answer();
    });
    EXPECT_EQ(answer, platform::kInstanceTaken);
    ASSERT_EQ(running.handed.size(), 1u);
    ASSERT_EQ(running.handed[0].size(), 1u);
    EXPECT_EQ(running.handed[0][0].kind, StartSwitches::Deferred::Kind::myMacs);
}

TEST(LaterStarts, WhatNoStartSendsIsLetGoUnanswered) {
    test_ui::app();
    Running running;
    ASSERT_EQ(running.instance.role(), SingleInstance::Role::first) << running.instance.problem();
    std::string repeated = "{\"show\":[";
    for (int i = 0; i < 1000; ++i) {
        repeated += std::string(i ? "," : "") + "{\"switch\":\"new-terminal\",\"value\":\"\"}";
    }
    repeated += "]}";
    struct Case {
        const char* what;
        std::string text;
        bool done;
    } cases[] = {
        {"a switch many times", repeated, true},
        {"longer than is read, never ended", std::string(4 * platform::kInstanceRequestLimit, ' '), false},
        {"not a request", "show", true},
    };
    for (const auto& c : cases) {
        auto answer = running.serve([&] {
            Client client(running.socket());
            client.send(c.text, c.done);
            return client.answer();
        });
        EXPECT_EQ(answer, "") << c.what;
    }
    EXPECT_TRUE(running.handed.empty());
}

// Starts that connect and say nothing take every slot; they are let go at the deadline, and the
// start waiting behind them is answered.
TEST(LaterStarts, SilentStartsAreLetGoAndTheNextIsAnswered) {
    test_ui::app();
    Running running;
    ASSERT_EQ(running.instance.role(), SingleInstance::Role::first) << running.instance.problem();
    auto answers = running.serve([&] {
        std::vector<std::unique_ptr<Client>> silent;
        for (int i = 0; i < InstanceServer::kConnections; ++i) {
            silent.push_back(std::make_unique<Client>(running.socket()));
        }
        Client next(running.socket());
        next.send("{\"show\":[]}", true);
        std::vector<std::string> out;
        for (auto& s : silent) {
            out.push_back(s->answer());
        }
        out.push_back(next.answer());
        return out;
    });
    ASSERT_EQ(answers.size(), size_t(InstanceServer::kConnections + 1));
    for (int i = 0; i < InstanceServer::kConnections; ++i) {
        EXPECT_EQ(answers[size_t(i)], "") << "silent start " << i << " is closed at the deadline";
    }
    EXPECT_EQ(answers.back(), platform::kInstanceTaken);
    ASSERT_EQ(running.handed.size(), 1u);
    EXPECT_TRUE(running.handed[0].empty());
}

} // namespace
