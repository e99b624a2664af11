// The relay's push forwarder over https: a forwarder whose certificate comes from a private
// authority is reached once that authority is named, and every push that is not taken leaves a
// line saying why.
#include "Relay.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>

using namespace welmo;
using namespace welmo::testing;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// An authority made for the test and a certificate it signs for 127.0.0.1: (authority, cert, key).
struct PrivateAuthority {
    std::string ca, cert, key;

    // Builds the files in `dir` with shell commands, in order: a self-signed P-256 authority, a
    // key and signing request for the forwarder, then a certificate that the authority signs using
    // the extension file. Each step must exit with 0 or the test fails, showing the command.
    explicit PrivateAuthority(const std::string& dir) {
        ca = dir + "/ca.pem";
        cert = dir + "/forwarder.pem";
        key = dir + "/forwarder.key";
        std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        run("cd '" + dir + "' && openssl req -x509 " + ec +
            " -keyout ca.key -out ca.pem -days 2 -subj /CN=Push-CA");
        run("cd '" + dir +
            "' && printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > f.ext");
        run("cd '" + dir + "' && openssl req " + ec +
            " -keyout forwarder.key -out f.csr -subj /CN=forwarder");
        run("cd '" + dir +
            "' && openssl x509 -req -in f.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 " +
            "-out forwarder.pem -extfile f.ext");
    }
    // The braces group the whole command so that all its output, from every part, is discarded. A
    // nonzero exit status fails the test.
    static void run(const std::string& command) {
        ASSERT_EQ(std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()), 0) << command;
    }
};

// Answers every https request with `status`, one connection at a time, until it goes.
class HTTPSReceiver {
  public:
    // The acceptor is a member initialized before this body runs, so the port is bound and url()
    // works as soon as the receiver exists.
    HTTPSReceiver(const PrivateAuthority& authority, unsigned status) : status_(status) {
        tls_.use_certificate_chain_file(authority.cert);
        tls_.use_private_key_file(authority.key, asio::ssl::context::pem);
        thread_ = std::thread([this] { serve(); });
    }
    // Setting stopping_ first and then connecting to our own port ends the blocking accept in
    // serve(). The loop sees stopping_ and returns, so join() cannot hang on a waiting accept.
    ~HTTPSReceiver() {
        stopping_ = true;
        asio::io_context io;
        tcp::socket wake(io);
        boost::system::error_code ignored;
        wake.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
    }
    std::string url() const {
        return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/deliver";
    }
    size_t received() {
        std::lock_guard g(lock_);
        return received_;
    }

  private:
    // Serves one connection at a time: accept, TLS handshake, read one request, count it, answer,
    // shut down. A failed handshake or read drops the connection without counting or answering it,
    // so a client that rejects the certificate leaves received() at 0.
    void serve() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket(io_);
            acceptor_.accept(socket, ec);
            if (ec || stopping_) {
                return;
            }
            boost::beast::ssl_stream<tcp::socket> stream(std::move(socket), tls_);
            stream.handshake(asio::ssl::stream_base::server, ec);
            if (ec) {
                continue;
            }
            boost::beast::flat_buffer buffer;
            http::request<http::string_body> req;
            http::read(stream, buffer, req, ec);
            if (ec) {
                continue;
            }
            {
                std::lock_guard g(lock_);
                ++received_;
            }
            // The 11 means HTTP/1.1. The body is empty and prepare_payload sets a Content-Length
            // of 0.
            http::response<http::string_body> res(http::int_to_status(status_), 11);
            res.prepare_payload();
            http::write(stream, res, ec);
            stream.shutdown(ec);
        }
    }

    unsigned status_;
    asio::io_context io_;
    asio::ssl::context tls_{asio::ssl::context::tls_server};
    // Port 0 lets the system pick a free loopback port.
    tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    size_t received_ = 0;
    std::thread thread_;
};

const std::string body =
    R"({"device":"abc","environment":"production","payload":"c2VhbGVk","kind":"load","collapse":"load"})";

struct PushForwardTrustTest : RelayTest {
    std::mutex lock;
    std::vector<std::string> lines;

    // The same collector goes to the relay and to the forwarder, so lines from both end up in
    // `lines`.
    relay::Log log() {
        return [this](const std::string& line) {
            std::lock_guard g(lock);
            lines.push_back(line);
        };
    }
    std::string logged() {
        std::lock_guard g(lock);
        std::string all;
        for (auto& l : lines) {
            all += l + "\n";
        }
        return all;
    }
    // Waiting until mac1's listener is ready means every later post finds mac1 registered with the
    // token.
    void startWith(relay::PushSink sink) {
        relay::RelayOptions options;
        options.sink = std::move(sink);
        options.log = log();
        startRelay(options);
        auto listen = pipeTo(WelmoRelayURL::listen("mac1", "Tk-secret-7f3c"));
        ASSERT_TRUE(startLogged(*listen, loop.queue())->waitReady());
    }
};

// Without the authority the forwarder's TLS check fails, so the request never gets through. The
// relay answers 502, and the log names the certificate but must not carry the Mac's token.
TEST_F(PushForwardTrustTest, AForwarderOfAPrivateAuthorityIsRefusedAndTheLogSaysWhy) {
    PrivateAuthority authority(dir.path());
    HTTPSReceiver receiver(authority, 200);
    // The system's authorities do not know it.
    startWith(relay::pushForward(receiver.url(), std::nullopt, log()));
    EXPECT_EQ(post("mac1", "Bearer Tk-secret-7f3c", body), 502);
    EXPECT_EQ(receiver.received(), 0u);
    std::string why = logged();
    EXPECT_NE(why.find("push for mac1 not forwarded: "), std::string::npos) << why;
    EXPECT_NE(why.find("certificate"), std::string::npos) << why;
    EXPECT_EQ(why.find("Tk-secret"), std::string::npos) << why;
}

// Given the authority's file, the push arrives exactly once. The receiver's 200 passes through,
// and no failure line is logged.
TEST_F(PushForwardTrustTest, AForwarderOfAPrivateAuthorityIsReachedOnceItIsNamed) {
    PrivateAuthority authority(dir.path());
    HTTPSReceiver receiver(authority, 200);
    startWith(relay::pushForward(receiver.url(), authority.ca, log()));
    EXPECT_EQ(post("mac1", "Bearer Tk-secret-7f3c", body), 200);
    EXPECT_EQ(receiver.received(), 1u);
    EXPECT_EQ(logged().find("push for"), std::string::npos) << logged();
}

// The handshake succeeds, so the receiver's 500 reaches the relay. The relay returns that status
// to the poster and logs it as not taken.
TEST_F(PushForwardTrustTest, APushTheForwarderRefusesIsLogged) {
    PrivateAuthority authority(dir.path());
    HTTPSReceiver refusing(authority, 500);
    startWith(relay::pushForward(refusing.url(), authority.ca, log()));
    EXPECT_EQ(post("mac1", "Bearer Tk-secret-7f3c", body), 500);
    EXPECT_NE(logged().find("push for mac1 not taken: HTTP 500"), std::string::npos) << logged();
}

} // namespace
