#include "LoopbackRelay.hpp"

#include "core/common/Json.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace welmo::testing {

namespace {

// Header names are lowered so that lookups such as "content-length" match whatever case the client
// used; the cast to unsigned char keeps bytes above 127 out of the negative range that tolower
// does not accept.
std::string lower(std::string s) {
    for (auto& c : s) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

} // namespace

LoopbackRelay::LoopbackRelay(std::map<std::string, int> statuses) : statuses_(std::move(statuses)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 lets the kernel pick a free port, and getsockname reads it back. On any failure the
    // constructor returns with port_ still 0 and no acceptor, so the destructor's joinable check
    // skips the join.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return;
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
        for (;;) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // stopping_ is checked after accept4 returns because the destructor's shutdown of the
            // listener is what wakes a blocked accept; a descriptor accepted in that moment is
            // closed rather than served.
            if (stopping_) {
                if (fd >= 0) {
                    ::close(fd);
                }
                return;
            }
            if (fd < 0) {
                continue;
            }
            // The destructor walks connections_ under the same mutex, so a connection is either
            // recorded before that walk and shut down by it, or refused by the stopping_ check.
            std::lock_guard lock(mutex_);
            connections_.push_back(fd);
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    });
}

LoopbackRelay::~LoopbackRelay() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    ::close(listener_);
    {
        std::lock_guard lock(mutex_);
        for (int fd : connections_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    // Wakes serving threads waiting for a status-0 answer; they test stopping_, which was set
    // first, so none misses the wake-up.
    stopped_.notify_all();
    for (auto& t : threads_) {
        t.join();
    }
    // Descriptors are closed only after every serving thread has joined, so no thread can still be
    // reading one.
    for (int fd : connections_) {
        ::close(fd);
    }
}

std::string LoopbackRelay::base() const {
    return "ws://127.0.0.1:" + std::to_string(port_) + "/api/welmo-relay/v1/";
}

std::vector<LoopbackRelay::Request> LoopbackRelay::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Reads until it has the head plus Content-Length bytes of body; with the blank line starting at
// index 40 and a length of 17, the loop stops once 40 + 4 + 17 = 61 bytes are in.
void LoopbackRelay::serve(int fd) {
    std::string data;
    char buf[4096];
    size_t headEnd = std::string::npos;
    Request request;
    size_t length = 0;
    for (;;) {
        if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
            size_t lineEnd = data.find("\r\n");
            std::string line = data.substr(0, lineEnd);
            request.method = line.substr(0, line.find(' '));
            // The target lies between the first and last spaces: "POST /a/push HTTP/1.1" gives
            // "/a/push".
            request.target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
            for (size_t at = lineEnd + 2; at < headEnd;) {
                size_t end = data.find("\r\n", at);
                std::string header = data.substr(at, end - at);
                size_t colon = header.find(':');
                std::string value = header.substr(colon + 1);
                // Only leading spaces are removed from a header value; trailing ones are kept.
                value.erase(0, value.find_first_not_of(' '));
                request.headers[lower(header.substr(0, colon))] = value;
                at = end + 2;
            }
            length =
                std::stoul(request.headers.count("content-length") ? request.headers["content-length"] : "0");
        }
        if (headEnd != std::string::npos && data.size() >= headEnd + 4 + length) {
            break;
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // If the peer closes or errors before the request is complete, nothing is recorded and
        // nothing is answered.
        if (n <= 0) {
            return;
        }
        data.append(buf, size_t(n));
    }
    request.body = data.substr(headEnd + 4, length);
    int status = 200;
    // A body that is not an object with a string "device", or a device not in statuses_, is
    // answered 200.
    if (auto body = json::parse(request.body);
        body && body->is_object() && body->contains("device") && (*body)["device"].is_string()) {
        auto it = statuses_.find((*body)["device"].get<std::string>());
        status = it == statuses_.end() ? 200 : it->second;
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    if (status == 0) {
        // Never answers: holds the connection until the server stops.
        std::unique_lock lock(mutex_);
        // wait releases mutex_ while blocked, so other connections can still record their
        // requests.
        stopped_.wait(lock, [this] { return stopping_.load(); });
        return;
    }
    // Content-Length 2 matches the "ok" body. MSG_NOSIGNAL keeps a client that already left from
    // raising SIGPIPE.
    std::string answer =
        "HTTP/1.1 " + std::to_string(status) + " Stub\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
}

} // namespace welmo::testing
