// The push request to the relay: a status when one comes, and why not when none does.
#include "Loop.hpp"
#include "RemoteCore/RelayPost.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace welmo;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Accepts one connection on loopback; answers its request with `reply`, or holds it unanswered.
struct OneShotServer {
    asio::io_context io;
    tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
    std::promise<std::string> request;
    std::thread thread;

    explicit OneShotServer(std::optional<std::string> reply) {
        thread = std::thread([this, reply] {
            boost::system::error_code ec;
            tcp::socket socket(io);
            acceptor.accept(socket, ec);
            if (ec) {
                return;
            }
            asio::streambuf in;
            asio::read_until(socket, in, "\r\n\r\n", ec);
            request.set_value(std::string(asio::buffers_begin(in.data()), asio::buffers_end(in.data())));
            if (reply) {
                asio::write(socket, asio::buffer(*reply), ec);
            } else {
                char byte;
                socket.read_some(asio::buffer(&byte, 1), ec);
            }
        });
    }
    ~OneShotServer() {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        thread.join();
    }
    // The head of the one request taken.
    std::string received() { return request.get_future().get(); }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/api/x/push";
    }
};

TEST(RelayPost, TheStatusComesBackAndTheRequestIsAsBuilt) {
    OneShotServer server(std::string("HTTP/1.1 410 Gone\r\nContent-Length: 3\r\n\r\nbye"));
    auto answer = relayPost({server.url(), {{"Authorization", "Bearer t"}}, std::string("{}")});
    EXPECT_EQ(answer.status, 410);
    EXPECT_EQ(answer.failure, "");
    auto request = server.received();
    EXPECT_EQ(request.rfind("POST /api/x/push HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Authorization: Bearer t\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("Content-Length: 2\r\n"), std::string::npos) << request;
}

TEST(RelayPost, NoAnswerWithinTheTimeGivesNoStatusAndSaysSo) {
    OneShotServer server(std::nullopt);
    auto answer = relayPost({server.url(), {}, std::string("{}"), std::chrono::milliseconds(300)});
    EXPECT_FALSE(answer.status);
    EXPECT_NE(answer.failure, "");
}

TEST(RelayPost, WhatCannotBeSentIsRefusedBeforeAnyConnection) {
    struct Row {
        std::string url;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    OneShotServer server(std::string("HTTP/1.1 200 OK\r\n\r\n"));
    const Row rows[] = {
        {server.url(), {{"X-Ok", "a\r\nX-Smuggled: b"}}},
        {server.url(), {{"X-Bad:Name", "a"}}},
        {server.url(), {{"X-Nul", std::string("a\0b", 3)}}},
        {"ftp://127.0.0.1/push", {}},
        {"not an address", {}},
    };
    for (const auto& row : rows) {
        auto answer = relayPost({row.url, row.headers, std::string("{}")});
        EXPECT_FALSE(answer.status) << row.url;
        EXPECT_NE(answer.failure, "") << row.url;
    }
    // The server takes one connection: had a refused request connected, this one would not be it.
    auto answer = relayPost({server.url(), {{"X-Last", "yes"}}, std::string("{}")});
    EXPECT_EQ(answer.status, 200) << answer.failure;
    auto request = server.received();
    EXPECT_NE(request.find("X-Last: yes\r\n"), std::string::npos) << request;
}

} // namespace
