// The gateway's door on the local network: a TCP listener on any port, advertised through service
// discovery while it exists; each accepted connection becomes a link.
#include "RemoteCore/TCPPipe.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "term/gateway/RemoteGatewayImpl.hpp"
#include "term/gateway/RemoteIdentity.hpp"

#include <boost/asio/ip/v6_only.hpp>

namespace welmo {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Whose handshake places a connection takes: its IPv4 address, or the /64 of an IPv6 one, since a
// single machine commonly holds a whole /64.
std::string sourceOf(const tcp::socket& socket) {
    error_code ec;
    auto address = socket.remote_endpoint(ec).address();
    if (ec) {
        return "?";
    }
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    if (address.is_v4()) {
        return address.to_string();
    }
    auto bytes = address.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

} // namespace

bool RemoteGateway::Impl::openListener(const std::string& address) {
    error_code ec;
    auto ip = asio::ip::make_address(address, ec);
    if (ec) {
        return false;
    }
    tcp::endpoint endpoint(ip, 0);
    tcp::acceptor acceptor(io);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec && ip.is_v6() && ip.to_v6().is_unspecified()) {
        acceptor.set_option(asio::ip::v6_only(false), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        return false;
    }
    port = acceptor.local_endpoint(ec).port();
    listener.emplace(std::move(acceptor));
    return true;
}

void RemoteGateway::Impl::startListener() {
    // A machine without IPv6 still listens on every IPv4 address.
    if (!openListener(listenAddress) && !(listenAddress == "::" && openListener("0.0.0.0"))) {
        return;
    }
    ++listenerGeneration;
    acceptNext(listenerGeneration);
    if (port) {
        onListening(*port);
    }
    advertiseListener();
}

void RemoteGateway::Impl::advertiseListener() {
    if (!advertise || !bonjour || !port) {
        return;
    }
    int generation = ++advertisementGeneration;
    auto started = bonjour->advertise(RemoteIdentity::macName(), std::string(RemoteService::type), *port,
                                      {{"id", RemoteIdentity::macID()}},
                                      [weak = weak_from_this(), generation](const std::string& error) {
                                          if (auto self = weak.lock()) {
                                              asio::post(self->io, [weak, generation, error] {
                                                  auto me = weak.lock();
                                                  if (!me || generation != me->advertisementGeneration) {
                                                      return;
                                                  }
                                                  // The next tick advertises the listener again.
                                                  me->advertisement.reset();
                                                  me->advertisingProblem(error);
                                              });
                                          }
                                      });
    advertisement = started.handle;
    if (!started.handle) {
        advertisingProblem(started.error);
    } else {
        lastAdvertisingProblem.reset();
    }
}

// Told apart from the relay's, so a daemon that stays away is told once, not at every tick.
void RemoteGateway::Impl::advertisingProblem(const std::string& error) {
    if (lastAdvertisingProblem != error) {
        lastAdvertisingProblem = error;
        onProblem("advertising: " + error);
    }
}

void RemoteGateway::Impl::acceptNext(int generation) {
    listener->async_accept([weak = weak_from_this(), generation](const error_code& ec, tcp::socket socket) {
        auto self = weak.lock();
        if (!self || generation != self->listenerGeneration || !self->listener) {
            return;
        }
        if (ec) {
            // A failed listener is dropped; the next tick makes a new one.
            error_code ignored;
            self->listener->close(ignored);
            self->listener.reset();
            self->advertisement.reset();
            self->port.reset();
            ++self->listenerGeneration;
            return;
        }
        std::string source = sourceOf(socket);
        self->accept(TCPPipe::make(std::move(socket)), std::move(source));
        self->acceptNext(generation);
    });
}

} // namespace welmo
