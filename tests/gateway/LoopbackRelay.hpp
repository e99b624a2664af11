#pragma once
// A plain-HTTP server on 127.0.0.1 (port 0) standing in for the relay's push address: it records
// every request and answers each with the status its body's "device" names, or never answers.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace welmo::testing {

class LoopbackRelay {
  public:
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers; // names in lower case
        std::string body;
    };

    // `statuses`: the answer for each push token; a token not listed is answered 200, and the
    // status 0 means no answer at all (the connection stays open until the server stops).
    explicit LoopbackRelay(std::map<std::string, int> statuses = {});
    ~LoopbackRelay();

    int port() const { return port_; }
    // "ws://127.0.0.1:PORT/api/welmo-relay/v1/": a relay base whose push address is this server.
    std::string base() const;
    std::vector<Request> requests();

  private:
    void serve(int fd);

    std::map<std::string, int> statuses_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable stopped_;
    std::vector<Request> requests_;
    std::vector<int> connections_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace welmo::testing
