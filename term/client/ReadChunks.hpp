#pragma once
// The read loop of a non-blocking descriptor that a queue serves: a few reads at a time, so that
// one busy peer or program never holds the queue from the others.

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <unistd.h>

namespace welmo {

enum class ReadEnd {
    drained, // nothing more to read now: wait for readiness
    ended,   // end of file, or an error (EIO once a terminal has no writer left)
    stopped, // the taker said stop
    busy,    // the rounds are used up with more perhaps to come: go on later
};

// Reads up to `rounds` chunks into the buffer and hands each to `take`, which returns false to stop.
template <class Take> ReadEnd readChunks(int fd, char* buffer, size_t size, int rounds, Take&& take) {
    for (int round = 0; round < rounds;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n > 0) {
            ++round;
            if (!take(std::string_view(buffer, size_t(n)))) {
                return ReadEnd::stopped;
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return ReadEnd::drained;
        } else {
            return ReadEnd::ended;
        }
    }
    return ReadEnd::busy;
}

} // namespace welmo
