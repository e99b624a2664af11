#pragma once
// Secure channels for the tests: what a channel reported, and a pipe that notes what it sends.

#include "Loop.hpp"
#include "RemoteCore/PieceWorkers.hpp"
#include "RemoteCore/SecureChannel.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

namespace welmo::testing {

struct ChannelLog : std::enable_shared_from_this<ChannelLog> {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<Bytes> peerHello;
    std::deque<TermFrame> frames;
    std::optional<std::optional<std::string>> closed;
    int readyCount = 0;
    int closedCount = 0;

    void watch(SecureChannel& channel) {
        channel.onEvent = [self = shared_from_this()](const SecureChannel::Event& e) {
            std::lock_guard g(self->lock);
            switch (e.kind) {
            case SecureChannel::Event::Kind::ready:
                ++self->readyCount;
                self->peerHello = e.peerHello;
                break;
            case SecureChannel::Event::Kind::frame:
                self->frames.push_back(e.frame);
                break;
            case SecureChannel::Event::Kind::closed:
                ++self->closedCount;
                self->closed = e.reason;
                break;
            }
            self->changed.notify_all();
        };
    }
    bool waitReady(std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock g(lock);
        return changed.wait_for(g, limit, [&] { return peerHello || closed; }) && peerHello;
    }
    std::optional<TermFrame> nextFrame(std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock g(lock);
        if (!changed.wait_for(g, limit, [&] { return !frames.empty() || closed; }) || frames.empty()) {
            return std::nullopt;
        }
        TermFrame f = std::move(frames.front());
        frames.pop_front();
        return f;
    }
    std::optional<std::string> waitClosed(std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock g(lock);
        if (!changed.wait_for(g, limit, [&] { return closed.has_value(); })) {
            return std::string("(still open)");
        }
        return *closed;
    }
};

// Passes everything to the pipe inside and keeps a copy of every message sent.
struct RecordingPipe final : MessagePipe {
    std::shared_ptr<MessagePipe> inner;
    std::mutex lock;
    std::vector<Bytes> sent;

    explicit RecordingPipe(std::shared_ptr<MessagePipe> inner) : inner(std::move(inner)) {}
    void start(Queue q, Ready r, Message m, Closed c) override {
        inner->start(q, std::move(r), std::move(m), std::move(c));
    }
    void send(Bytes bytes) override {
        {
            std::lock_guard g(lock);
            sent.push_back(bytes);
        }
        inner->send(std::move(bytes));
    }
    void close() override { inner->close(); }
    std::vector<size_t> sizes() {
        std::lock_guard g(lock);
        std::vector<size_t> out;
        for (const auto& message : sent) {
            out.push_back(message.size());
        }
        return out;
    }
};

// Holds the calling thread while the channel is backlogged, as every source feeding a channel
// must: one that pours on regardless ends it with "send: peer not reading" once it holds too much.
inline bool waitUntilNotBacklogged(SecureChannel& channel,
                                   std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (channel.unsentBytes() > channel.backlogLimit) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Sends `toB` from `a` and `toA` from `b`, interleaved, as fast as the channels take them, and
// checks that each side gets the other's frames whole and in order.
inline void crossFrames(SecureChannel& a, ChannelLog& atA, const std::vector<TermFrame>& toB,
                        SecureChannel& b, ChannelLog& atB, const std::vector<TermFrame>& toA) {
    ASSERT_EQ(toB.size(), toA.size());
    for (size_t i = 0; i < toB.size(); ++i) {
        ASSERT_TRUE(waitUntilNotBacklogged(a)) << i;
        a.send(toB[i]);
        ASSERT_TRUE(waitUntilNotBacklogged(b)) << i;
        b.send(toA[i]);
    }
    for (size_t i = 0; i < toB.size(); ++i) {
        auto gotB = atB.nextFrame();
        ASSERT_TRUE(gotB) << i;
        EXPECT_TRUE(*gotB == toB[i]) << i;
        auto gotA = atA.nextFrame();
        ASSERT_TRUE(gotA) << i;
        EXPECT_TRUE(*gotA == toA[i]) << i;
    }
}

inline TermFrame dataFrame(size_t encodedSize, uint8_t fill = 0x41) {
    // 4 length bytes, the kind, the session's length byte and "s".
    return TermFrame::output("s", Bytes(encodedSize - 7, fill));
}

// Every shared worker held on a job of its own until released, so that jobs given after wait.
class HeldWorkers {
  public:
    HeldWorkers() {
        for (size_t i = 0; i < pieceWorkerCount(); ++i) {
            submitPiece([state = state_] {
                std::unique_lock lock(state->mutex);
                ++state->holding;
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->released; });
            });
        }
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->holding == pieceWorkerCount(); });
    }
    ~HeldWorkers() { release(); }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;

    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        size_t holding = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace welmo::testing
