#pragma once
// The four calls the fan helper answers. Replies come on the connection's own thread, never on
// the caller's main thread; a call that fails on the connection gets no reply (its error handler
// is told instead).

#include <cstdint>
#include <functional>
#include <string>

namespace welmo {

class FanHelperProtocol {
  public:
    virtual ~FanHelperProtocol() = default;

    // Whether the helper lives and what it holds; a text beginning with "error:" reports a failure.
    virtual void statusWithReply(std::function<void(std::string)> reply) = 0;
    // One fan to "auto" (speed 0) or "manual" at `rpm`; the reply is ok and a message for the owner.
    virtual void setFan(int64_t fan, const std::string& mode, double rpm,
                        std::function<void(bool, std::string)> reply) = 0;
    virtual void resetAllWithReply(std::function<void(bool)> reply) = 0;
    // One-way: the application still holds a preset other than auto.
    virtual void heartbeat() = 0;
};

} // namespace welmo
