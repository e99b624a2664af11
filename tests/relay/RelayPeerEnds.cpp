// One relay socket that ends while a read is under way, over TLS: the storage that read fills stays
// the socket's until the read is over (a read the socket has already done still decrypts into it
// after the socket ends); only then does it go to the pool every socket takes storage from.
#include "RawClient.hpp"
#include "TestCA.hpp"
#include "platform/fake/TempDir.hpp"
#include "tools/welmo-relay/RelayPeer.hpp"

#include <algorithm>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing;

namespace {

namespace asio = boost::asio;
namespace rd = welmo::relay::detail;
using tcp = asio::ip::tcp;

TEST(RelayPeerEnds, StorageAReadStillFillsGoesToOtherSocketsOnlyOnceTheReadIsOver) {
    platform::fake::TempDir dir;
    TestCA ca(dir.path());
    auto certificate = ca.serverCertificate("relay", "IP:127.0.0.1");
    asio::io_context io;
    asio::ssl::context serverTLS(asio::ssl::context::tls_server);
    serverTLS.use_certificate_chain_file(certificate.first);
    serverTLS.use_private_key_file(certificate.second, asio::ssl::context::pem);
    asio::ssl::context clientTLS(asio::ssl::context::tls_client);
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    // Runs the loop until `done` or a deadline; whether `done`.
    auto runUntil = [&](const std::function<bool()>& done) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < until) {
            io.restart();
            io.run_one_for(std::chrono::milliseconds(50));
        }
        return done();
    };

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        tcp::socket accepted(io);
        asio::ssl::stream<tcp::socket> client(io, clientTLS);
        client.next_layer().connect(acceptor.local_endpoint());
        acceptor.accept(accepted);
        rd::TLSSocket server(rd::Socket(std::move(accepted)), serverTLS);
        int shaken = 0;
        server.async_handshake(asio::ssl::stream_base::server, [&](const rd::error_code& ec) {
            EXPECT_FALSE(ec) << ec.message();
            ++shaken;
        });
        client.async_handshake(asio::ssl::stream_base::client, [&](const rd::error_code& ec) {
            EXPECT_FALSE(ec) << ec.message();
            ++shaken;
        });
        ASSERT_TRUE(runUntil([&] { return shaken == 2; }));

        auto pool = std::make_shared<rd::StoragePool>();
        auto holdings = std::make_shared<relay::Holdings>(
            1ull << 30, 1ull << 30, 1ull << 30,
            [&io](std::function<void()> f) { asio::post(io, std::move(f)); });
        auto peer = std::make_shared<rd::PeerOver<rd::TLSSocket>>(std::move(server), "127.0.0.1", holdings,
                                                                  pool, std::make_shared<rd::Counters>(),
                                                                  std::chrono::seconds(5), 2 * 1'048'576);
        std::weak_ptr<rd::PeerOver<rd::TLSSocket>> weak = peer;
        bool ended = false;
        bool readUnderWay = false;
        // What another socket would take from the pool the moment this one ends, and fill.
        rd::StoragePool::Block taken;
        peer->onClose = [&, raw = peer.get()](std::string, bool) {
            ended = true;
            readUnderWay = raw->reading;
            if (pool->keptBytes() > 0) {
                taken = pool->take(pool->keptBytes());
                std::fill_n(taken.data.get(), taken.capacity, 'P');
            }
        };
        // The peer closes, then sends on: a message begun, its first bytes in the close frame's TLS
        // record and the rest in later ones, already on their way when the relay reads.
        std::string closeFrame("\x88\x82\0\0\0\0\x03\xe8", 8);
        asio::write(client, asio::buffer(closeFrame + maskedHead(0x82, 100'000) + std::string(4'000, 'm')));
        asio::write(client, asio::buffer(std::string(60'000, 'm')));
        peer->start();
        peer.reset();

        ASSERT_TRUE(runUntil([&] { return ended; }));
        ASSERT_TRUE(readUnderWay) << "the socket ended with no read under way: nothing is tested";
        // The peer goes too, so that the relay's socket is done.
        client.next_layer().close();
        ASSERT_TRUE(runUntil([&] { return weak.expired(); }));
        if (taken.data) {
            EXPECT_TRUE(std::all_of(taken.data.get(), taken.data.get() + taken.capacity, [](char c) {
                return c == 'P';
            })) << "storage given to another socket was written by this socket's read";
        }
        // Once the read was over the storage went back for other sockets.
        EXPECT_GT(pool->keptBytes(), 0u);
    }
}

} // namespace
