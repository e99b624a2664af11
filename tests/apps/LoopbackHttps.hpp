#pragma once
// An HTTPS server on 127.0.0.1 (a free port) for the update engines' tests: a certificate made for
// the run, replies scripted per request (status, body, pauses between pieces, a body that stalls).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace welmo::test {

struct ServedRequest {
    std::string path;
    std::map<std::string, std::string> headers; // names in lower case
};

struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // The body goes out in pieces of `piece` bytes (all at once when 0), `pause` apart.
    size_t piece = 0;
    std::chrono::milliseconds pause{0};
    // After this many body bytes the server sends nothing more and keeps the connection open.
    std::optional<size_t> stallAfter;
};

class LoopbackHttps {
  public:
    using Handler = std::function<Reply(const ServedRequest&)>;

    explicit LoopbackHttps(Handler handler);
    ~LoopbackHttps();
    LoopbackHttps(const LoopbackHttps&) = delete;
    LoopbackHttps& operator=(const LoopbackHttps&) = delete;

    uint16_t port() const;
    // "https://127.0.0.1:<port>" followed by the path.
    std::string url(const std::string& path) const;
    // The PEM file of the certificate's authority, for clients that should trust this server.
    const std::string& caFile() const;
    std::vector<ServedRequest> requests() const;

    // Serves fixed files by path; any other path gets a 404.
    static Handler files(std::map<std::string, std::string> bodies);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace welmo::test
