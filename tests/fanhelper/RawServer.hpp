#pragma once
// A stand-in for the helper on a Unix socket: it accepts connections and answers each call's bytes
// as the test says (a reply, nothing, or a hang-up), on a thread of its own.

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace welmo::testing_fanhelper {

class RawServer {
  public:
    // `answer` gets each call's text and gives the bytes to send back; nothing hangs up.
    using Answer = std::function<std::optional<std::string>(const std::string& call)>;

    RawServer(const std::string& path, Answer answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }

    static std::string frame(const std::string& text) {
        uint32_t n = uint32_t(text.size());
        return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + text;
    }

  private:
    void serve() {
        while (!stop_) {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            std::string in;
            char buffer[512];
            ssize_t got;
            bool open = true;
            while (open && (got = ::recv(client, buffer, sizeof buffer, 0)) > 0) {
                in.append(buffer, size_t(got));
                while (open && in.size() >= 4) {
                    uint32_t n = uint32_t(uint8_t(in[0])) << 24 | uint32_t(uint8_t(in[1])) << 16 |
                                 uint32_t(uint8_t(in[2])) << 8 | uint8_t(in[3]);
                    if (in.size() < 4 + n) {
                        break;
                    }
                    auto reply = answer_(in.substr(4, n));
                    in.erase(0, 4 + n);
                    if (!reply) {
                        open = false;
                    } else if (!reply->empty()) {
                        (void)!::send(client, reply->data(), reply->size(), MSG_NOSIGNAL);
                    }
                }
            }
            ::close(client);
        }
    }

    Answer answer_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace welmo::testing_fanhelper
