#pragma once
// The fan helper's socket: accepts connections of the allowed users or groups only, reads framed
// calls, answers them through the service, and tells the service when a connection ends. Runs on
// one thread, so the engine serves one call at a time.

#include "FanHelperService.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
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

  private:
    class Session;
    void accept();
    bool allowed(int fd, std::string& who) const;

    boost::asio::io_context& io_;
    FanHelperService& service_;
    ServerOptions options_;
    std::optional<boost::asio::local::stream_protocol::acceptor> acceptor_;
    std::map<ClientId, std::shared_ptr<Session>> sessions_;
    ClientId nextClient_ = 1;
    bool bound_ = false;
};

// Whether the socket's folder may hold it: a folder of this process's user that no one else can
// write to. The reason when not.
std::optional<std::string> unsafeSocketFolder(const std::string& folder);

// The helper's runtime folder: the socket's folder, made (0755) when missing. The reason when it is
// not safe to hold the socket and the record of the fans taken.
std::optional<std::string> prepareRuntimeFolder(const std::string& socketPath);

} // namespace welmo::fanhelper
