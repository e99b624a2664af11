#pragma once
// A device's TCP pipe that the test, not the channel, stops and starts reading: a device that
// stops taking what the host sends it.

#include "RemoteCore/MessagePipe.hpp"

#include <memory>
#include <utility>

namespace welmo::testing {

struct HeldPipe final : MessagePipe {
    std::shared_ptr<MessagePipe> inner;

    explicit HeldPipe(std::shared_ptr<MessagePipe> inner) : inner(std::move(inner)) {}
    void start(Queue q, Ready r, Message m, Closed c) override {
        inner->start(q, std::move(r), std::move(m), std::move(c));
    }
    void send(Bytes bytes) override { inner->send(std::move(bytes)); }
    void close() override { inner->close(); }
    void hold(bool held) { inner->pauseReading(held); }
};

} // namespace welmo::testing
