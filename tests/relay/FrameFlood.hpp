#pragma once
// One frame sent again and again on many sockets at once, each as fast as the relay takes it and up
// to a bound, from one thread: the flood of many clients without a thread each. Sockets the relay
// ends drop out.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace welmo::testing {

struct FrameFlood {
    std::string frame;
    // What each socket sends at most, in all.
    size_t most = SIZE_MAX;
    std::atomic<bool> going{true};
    std::vector<pollfd> fds;
    std::vector<int> sockets;
    std::vector<size_t> sent;

    explicit FrameFlood(std::string frame) : frame(std::move(frame)) {}

    void add(int fd) {
        fds.push_back({fd, POLLOUT | POLLRDHUP, 0});
        sockets.push_back(fd);
        sent.push_back(0);
    }

    // Sends until `going` turns false or nothing has gone for `stall`; with no stall, what the
    // sockets take at once.
    void pump(std::chrono::milliseconds stall = {}) {
        using Clock = std::chrono::steady_clock;
        auto moved = Clock::now();
        do {
            if (::poll(fds.data(), fds.size(), stall.count() > 0 ? 50 : 0) <= 0) {
                continue;
            }
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLOUT | POLLERR | POLLHUP | POLLRDHUP))) {
                    continue;
                }
                if (fds[i].revents & POLLRDHUP) {
                    // The relay ended it, and only drops what still comes.
                    fds[i].fd = sockets[i] = -1;
                    continue;
                }
                size_t at = sent[i] % frame.size();
                size_t want = std::min(frame.size() - at, most - std::min(most, sent[i]));
                ssize_t n =
                    want == 0 ? 0 : ::send(fds[i].fd, frame.data() + at, want, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) {
                    sent[i] += size_t(n);
                    moved = Clock::now();
                } else if (want == 0) {
                    // At its bound: out of the poll until the bound is raised.
                    fds[i].fd = -1;
                } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    fds[i].fd = sockets[i] = -1;
                }
            }
        } while (going && Clock::now() - moved < stall);
    }

    // Sockets that stopped at the old bound send on up to the new one.
    void raise(size_t to) {
        most = to;
        for (size_t i = 0; i < fds.size(); ++i) {
            fds[i].fd = sockets[i];
        }
    }

    size_t total() const {
        size_t all = 0;
        for (size_t s : sent) {
            all += s;
        }
        return all;
    }
};

} // namespace welmo::testing
