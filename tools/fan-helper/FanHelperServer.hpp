#pragma once
// The fan helper's socket: accepts connections of the allowed users or groups only, reads framed
// calls, answers them through the service, and tells the service when a connection ends. Runs on
// one thread, so the engine serves one call at a time.

#include "FanHelperService.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace welmo::fanhelper {

struct ServerOptions {
    std::string socketPath;
    std::vector<uid_t> allowUsers;
    std::vector<gid_t> allowGroups;
};

class FanHelperServer {
  public:
    FanHelperServer(boost::asio::io_context& io, FanHelperService& service, ServerOptions options);
    ~FanHelperServer();

    // Makes the socket and starts accepting; the reason when it cannot.
    std::optional<std::string> start();
    // Stops accepting, drops every connection (the service is not told) and removes the socket.
    void stop();

    std::function<void(const std::string&)> log = [](const std::string&) {};
    // The clock of the refusals' log; tests move it.
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;

    // A refused user is named in the log at most once in this time; the refusals between are
    // counted in its next line.
    static constexpr std::chrono::seconds kRefusalLogPeriod{60};

  private:
    class Session;
    struct Refusals {
        std::chrono::steady_clock::time_point logged;
        uint64_t unlogged = 0;
    };

    void accept();
    // Whether the peer may be served; `uid` gets its user when the kernel tells it.
    bool allowed(int fd, std::string& who, std::optional<uid_t>& uid) const;
    void noteRefusal(std::optional<uid_t> uid, const std::string& who);

    boost::asio::io_context& io_;
    FanHelperService& service_;
    ServerOptions options_;
    std::optional<boost::asio::local::stream_protocol::acceptor> acceptor_;
    std::map<ClientId, std::shared_ptr<Session>> sessions_;
    ClientId nextClient_ = 1;
    bool bound_ = false;
    // Per refused user (an unknown one counts as one more); bounded, since only root can present
    // many users.
    std::map<uid_t, Refusals> refusals_;
};

// Whether the socket's folder may hold it: a folder of this process's user that no one else can
// write to. The reason when not.
std::optional<std::string> unsafeSocketFolder(const std::string& folder);

// The helper's runtime folder: the socket's folder, made (0755) when missing. The reason when it is
// not safe to hold the socket and the record of the fans taken.
std::optional<std::string> prepareRuntimeFolder(const std::string& socketPath);

} // namespace welmo::fanhelper
