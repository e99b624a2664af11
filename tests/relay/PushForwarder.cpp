// The relay's HTTP push forwarder against a small HTTP server on a loopback port: what it forwards,
// what it refuses, and that a forwarder that is down leaves the relay serving.
#include "Relay.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Answers every request with `status` and keeps what it was sent; one connection at a time.
class PushReceiver {
  public:
    explicit PushReceiver(unsigned status) : status_(status) {
        thread_ = std::thread([this] { serve(); });
    }
    ~PushReceiver() {
        // The accept under way ends with a connection of our own.
        stopping_ = true;
        asio::io_context io;
        tcp::socket wake(io);
        boost::system::error_code ignored;
        wake.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
    }

    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/deliver";
    }

    std::vector<http::request<http::string_body>> received() {
        std::lock_guard g(lock_);
        return received_;
    }

  private:
    void serve() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket(io_);
            acceptor_.accept(socket, ec);
            if (ec || stopping_) {
                return;
            }
            boost::beast::flat_buffer buffer;
            http::request<http::string_body> req;
            http::read(socket, buffer, req, ec);
            if (ec) {
                continue;
            }
            {
                std::lock_guard g(lock_);
                received_.push_back(req);
            }
            http::response<http::string_body> res(http::int_to_status(status_), 11);
            res.body() = "{}";
            res.prepare_payload();
            http::write(socket, res, ec);
            socket.shutdown(tcp::socket::shutdown_both, ec);
        }
    }

    unsigned status_;
    asio::io_context io_;
    tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::vector<http::request<http::string_body>> received_;
    std::thread thread_;
};

// A loopback port on which nothing listens.
std::string deadURL() {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    auto port = acceptor.local_endpoint().port();
    acceptor.close();
    return "http://127.0.0.1:" + std::to_string(port) + "/deliver";
}

const std::string body =
    R"({"device":"abc","environment":"production","payload":"c2VhbGVk","kind":"load","collapse":"load"})";

struct PushForwarderTest : RelayTest {
    // A relay forwarding its pushes to `url`, with `macID` listening under `token`.
    void startForwarding(const std::string& url, const std::string& macID, const std::string& token) {
        relay::RelayOptions options;
        options.sink = relay::pushForward(url);
        startRelay(options);
        listenAs(macID, token);
    }
    void listenAs(const std::string& macID, const std::string& token) {
        auto listen = pipeTo(WelmoRelayURL::listen(macID, token));
        ASSERT_TRUE(startLogged(*listen, loop.queue())->waitReady());
    }
};

} // namespace

TEST_F(PushForwarderTest, APushWithTheRightTokenIsForwardedWithItsBodyAndHeaders) {
    PushReceiver receiver(200);
    startForwarding(receiver.url(), "mac1", "secret-token");

    EXPECT_EQ(post("mac1", "Bearer secret-token", body), 200);
    auto got = receiver.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method(), http::verb::post);
    EXPECT_EQ(got[0].target(), "/deliver");
    EXPECT_EQ(got[0].body(), body);
    EXPECT_EQ(got[0][http::field::content_type], "application/json");
    EXPECT_EQ(got[0]["X-Welmo-Mac"], "mac1");
    // The Mac's credential stays with the relay.
    EXPECT_EQ(got[0].count(http::field::authorization), 0u);
    for (const auto& field : got[0]) {
        EXPECT_EQ(std::string(field.value()).find("secret-token"), std::string::npos) << field.name_string();
    }
}

TEST_F(PushForwarderTest, TheForwardersAnswerIsTheRelays) {
    // 410: the phone's token is gone, which the Mac must hear to drop the registration.
    PushReceiver receiver(410);
    startForwarding(receiver.url(), "mac1", "tok");
    EXPECT_EQ(post("mac1", "Bearer tok", body), 410);
    EXPECT_EQ(receiver.received().size(), 1u);
}

TEST_F(PushForwarderTest, RefusedPushesAreNotForwarded) {
    PushReceiver receiver(200);
    startForwarding(receiver.url(), "mac1", "tok");

    EXPECT_EQ(post("mac1", "Bearer wrong", body), 401);
    EXPECT_EQ(post("mac1", "", body), 401);
    EXPECT_EQ(post("mac2", "Bearer tok", body), 401);
    EXPECT_EQ(post("mac1", "Bearer tok", R"({"device":1})"), 400);
    EXPECT_TRUE(receiver.received().empty());
}

TEST_F(PushForwarderTest, AForwarderThatIsDownDoesNotHurtTheRelay) {
    startForwarding(deadURL(), "mac1", "tok");

    EXPECT_EQ(post("mac1", "Bearer tok", body), 502);
    EXPECT_EQ(post("mac1", "Bearer tok", body), 502);
    // Still serving: a new Mac listens, a device reaches it, and its pushes are still answered.
    listenAs("mac2", "tok2");
    auto device = pipeTo(WelmoRelayURL::connect("mac2"));
    EXPECT_TRUE(startLogged(*device, loop.queue())->waitReady());
    EXPECT_EQ(post("mac2", "Bearer wrong", body), 401);
    EXPECT_EQ(post("mac2", "Bearer tok2", body), 502);
}
