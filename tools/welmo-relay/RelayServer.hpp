#pragma once
// The relay: joins a device's connect socket with the stream socket the Mac opens for it and passes
// whole binary messages both ways, unchanged; takes sealed pushes for the Mac's phones. It never
// decrypts. One process holds every Mac's token, bound by the Mac's first listen.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace welmo::relay {

// Where a taken push goes: its HTTP answer to the Mac (200 taken, 410 the phone's token is gone,
// anything else not sent). Called on a worker thread; may block.
using PushSink = std::function<int(const std::string& macID, const std::string& body)>;

// One JSON line per push, appended to the file.
PushSink pushLog(std::string path);
// POSTs the push on to an HTTP(S) address and answers its status (502 when it cannot be reached).
PushSink pushForward(std::string url);

struct RelayOptions {
    std::string address = "127.0.0.1";
    uint16_t port = 0;
    std::optional<std::string> tlsCert;
    std::optional<std::string> tlsKey;
    PushSink sink;
    // Connect sockets of one Mac, waiting or joined.
    size_t maxPerMac = 256;
    // Sockets that have not yet finished their upgrade or request.
    size_t maxPending = 512;
    // For an upgrade or request to arrive whole, and for a Mac to open an announced stream.
    std::chrono::milliseconds openingTime{10'000};
    // What a waiting connect side may send before its stream joins.
    size_t maxBuffered = 4 * 1'048'576;
};

class RelayServer {
  public:
    // Binds at once; throws std::runtime_error with the reason when it cannot.
    RelayServer(boost::asio::io_context& io, RelayOptions options);
    ~RelayServer();
    uint16_t port() const;
    void stop();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace welmo::relay
