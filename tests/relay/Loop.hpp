#pragma once
// A network loop for the pipe, channel and relay tests: one thread runs the io_context, the test
// waits for what its callbacks report.

#include "RemoteCore/MessagePipe.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace welmo::testing {

// How long a test waits for what should come at once: generous, for a loaded machine.
inline constexpr std::chrono::seconds waitLimit{30};

// A loop that stays stuck cannot be left behind (the work handed to it refers to the test's frame)
// nor joined: the test program ends at once, saying what it waited for, rather than hanging.
[[noreturn]] inline void stuck(const std::string& what) {
    ADD_FAILURE() << what;
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

class Loop {
  public:
    Loop()
        : guard_(io.get_executor()), thread_([this] {
              io.run();
              ended_.set_value();
          }) {}
    ~Loop() { finish(); }

    // Stops the thread; what the loop's sockets belong to stays until the Loop goes.
    void finish() {
        if (thread_.joinable()) {
            guard_.reset();
            io.stop();
            if (stopped_.wait_for(waitLimit) != std::future_status::ready) {
                stuck("the loop's thread did not stop within " + std::to_string(waitLimit.count()) +
                      " s: something it runs is stuck");
            }
            thread_.join();
        }
    }

    // Runs `work` on the loop and waits for its result.
    template <class F> auto run(F work) {
        using Result = decltype(work());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
        auto done = task->get_future();
        boost::asio::post(io, [task] { (*task)(); });
        if (done.wait_for(waitLimit) != std::future_status::ready) {
            stuck("work handed to the loop did not run within " + std::to_string(waitLimit.count()) +
                  " s: something it runs is stuck");
        }
        return done.get();
    }

    MessagePipe::Queue queue() { return io.get_executor(); }

    boost::asio::io_context io;

  private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::promise<void> ended_;
    std::future<void> stopped_ = ended_.get_future();
    std::thread thread_;
};

// What a pipe reported, collected from the loop's thread and awaited by the test.
struct PipeLog : std::enable_shared_from_this<PipeLog> {
    std::mutex lock;
    std::condition_variable changed;
    bool ready = false;
    std::deque<Bytes> messages;
    std::optional<std::optional<std::string>> closed;
    int closedCount = 0;

    MessagePipe::Ready onReady() {
        return [self = shared_from_this()] {
            std::lock_guard g(self->lock);
            self->ready = true;
            self->changed.notify_all();
        };
    }
    MessagePipe::Message onMessage() {
        return [self = shared_from_this()](Bytes b) {
            std::lock_guard g(self->lock);
            self->messages.push_back(std::move(b));
            self->changed.notify_all();
        };
    }
    MessagePipe::Closed onClosed() {
        return [self = shared_from_this()](std::optional<std::string> reason) {
            std::lock_guard g(self->lock);
            ++self->closedCount;
            self->closed = std::move(reason);
            self->changed.notify_all();
        };
    }

    bool waitReady(std::chrono::seconds limit = waitLimit) {
        std::unique_lock g(lock);
        return changed.wait_for(g, limit, [&] { return ready || closed.has_value(); }) && ready;
    }
    std::optional<Bytes> nextMessage(std::chrono::seconds limit = waitLimit) {
        std::unique_lock g(lock);
        if (!changed.wait_for(g, limit, [&] { return !messages.empty() || closed.has_value(); }) ||
            messages.empty()) {
            return std::nullopt;
        }
        Bytes b = std::move(messages.front());
        messages.pop_front();
        return b;
    }
    // The reason it ended with; "(still open)" when it did not end in time.
    std::optional<std::string> waitClosed(std::chrono::seconds limit = waitLimit) {
        std::unique_lock g(lock);
        if (!changed.wait_for(g, limit, [&] { return closed.has_value(); })) {
            return std::string("(still open)");
        }
        return *closed;
    }
};

inline std::shared_ptr<PipeLog> startLogged(MessagePipe& pipe, MessagePipe::Queue queue) {
    auto log = std::make_shared<PipeLog>();
    pipe.start(queue, log->onReady(), log->onMessage(), log->onClosed());
    return log;
}

// Keeps what the loop's callbacks may still touch until the loop's thread has stopped.
struct NetTest : ::testing::Test {
    Loop loop;
    std::vector<std::shared_ptr<void>> kept;

    template <class T> std::shared_ptr<T> keep(std::shared_ptr<T> thing) {
        kept.push_back(thing);
        return thing;
    }
    void TearDown() override { loop.finish(); }
};

inline Bytes bytesOfText(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

} // namespace welmo::testing
