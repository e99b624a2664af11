/*
 * Moves frames from a connection running on its own io_context thread to the main queue. The
 * reader's callback appends each frame to a locked deque, adds its weight and posts at most one
 * drain at a time. It then blocks while more than kMaxInFlight is queued. drain runs on the main
 * queue for about kTurn per turn, hands frames to onFrame in order, and reports onClose once, only
 * after the queue is empty. close() drops what is queued and wakes the reader; the destructor also
 * clears the callbacks and joins the thread.
 */
#include "Tovik_Welmo/terminal/model/TerminalHostLink.hpp"

#include "term/client/TermConnection.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace welmo {

// Shared through shared_from_this, so a posted drain keeps State alive even after the link itself
// is destroyed.
struct TerminalHostLink::State : std::enable_shared_from_this<State> {
    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
    std::thread thread;
    std::shared_ptr<TermConnection> connection;
    Executor* mainQueue = nullptr;
    // Main queue only.
    std::function<void(TermFrame)> onFrame;
    std::function<void()> onClose;
    bool closeReported = false;

    std::mutex lock;
    std::condition_variable drained;
    std::deque<TermFrame> frames;
    size_t queuedBytes = 0;
    bool drainPosted = false;
    bool ended = false;   // the connection reported its close
    bool closing = false; // this side closed: frames still queued are dropped

    // The fixed 64 per frame makes a flood of tiny frames count toward kMaxInFlight even when
    // their bytes are few.
    static size_t weight(const TermFrame& frame) { return frame.bytes.size() + 64; }

    // Under the lock.
    void postDrain() {
        // drainPosted keeps at most one drain waiting on the main queue, however many frames
        // arrive.
        if (!drainPosted) {
            drainPosted = true;
            mainQueue->post([self = shared_from_this()] { self->drain(); });
        }
    }

    // On the main queue: frames in order for one turn, then the close once they are all handed out.
    void drain() {
        auto start = std::chrono::steady_clock::now();
        while (true) {
            std::unique_lock guard(lock);
            if (frames.empty()) {
                drainPosted = false;
                bool report = ended && !closeReported;
                guard.unlock();
                if (report) {
                    closeReported = true;
                    if (onClose) {
                        onClose();
                    }
                }
                return;
            }
            // The clock is checked before each frame, so every turn hands out at least one frame.
            // The rest wait for a fresh post behind other main-queue work.
            if (std::chrono::steady_clock::now() - start > kTurn) {
                // The flag is cleared first so that postDrain really posts again.
                drainPosted = false;
                postDrain();
                return;
            }
            TermFrame frame = std::move(frames.front());
            frames.pop_front();
            queuedBytes -= weight(frame);
            bool deliver = !closing;
            // The lock is released before calling out, so the reader can queue more while onFrame
            // runs. The notify wakes a reader waiting for room.
            guard.unlock();
            drained.notify_all();
            if (deliver && onFrame) {
                onFrame(std::move(frame));
            }
        }
    }

    void stopThread() {
        // Dropping the work guard and stopping io lets run() return; otherwise the join would wait
        // forever.
        guard.reset();
        io.stop();
        if (thread.joinable()) {
            thread.join();
        }
    }
};

std::shared_ptr<TerminalHostLink> TerminalHostLink::open(const std::string& socketPath, Executor& mainQueue,
                                                         std::function<void(TermFrame)> onFrame,
                                                         std::function<void()> onClose) {
    auto state = std::make_shared<State>();
    state->mainQueue = &mainQueue;
    state->onFrame = std::move(onFrame);
    state->onClose = std::move(onClose);
    state->connection = TermConnection::connect(socketPath, state->io.get_executor());
    if (!state->connection) {
        return nullptr;
    }
    // The callbacks hold only a weak pointer. State owns the connection, so a strong one would
    // keep both alive in a cycle.
    std::weak_ptr<State> weak = state;
    state->connection->onFrame = [weak](TermFrame frame) {
        auto s = weak.lock();
        if (!s) {
            return;
        }
        std::unique_lock guard(s->lock);
        if (s->closing) {
            return;
        }
        s->queuedBytes += State::weight(frame);
        s->frames.push_back(std::move(frame));
        s->postDrain();
        // The reader waits while the main queue is far behind; a close wakes it.
        s->drained.wait(guard, [&] { return s->closing || s->queuedBytes <= kMaxInFlight; });
    };
    state->connection->onClose = [weak] {
        auto s = weak.lock();
        if (!s) {
            return;
        }
        std::lock_guard guard(s->lock);
        s->ended = true;
        s->postDrain();
    };
    // The work guard keeps io.run() from returning while the connection has nothing pending.
    state->guard.emplace(state->io.get_executor());
    state->connection->start();
    state->thread = std::thread([s = state.get()] { s->io.run(); });
    return std::shared_ptr<TerminalHostLink>(new TerminalHostLink(state));
}

TerminalHostLink::TerminalHostLink(std::shared_ptr<State> state) : state_(std::move(state)) {}

// close() comes first so that a reader blocked in its callback wakes. If io were stopped while
// that handler still waited, the join in stopThread would never return.
TerminalHostLink::~TerminalHostLink() {
    close();
    // Whatever is still on its way reaches nobody.
    state_->onClose = nullptr;
    state_->onFrame = nullptr;
    state_->stopThread();
}

void TerminalHostLink::send(const TermFrame& frame) {
    state_->connection->send(frame);
}

// Frames not yet handed out are dropped, and the reader stops queuing. If the connection later
// reports its close, drain still passes it to onClose unless the destructor has cleared it.
void TerminalHostLink::close() {
    {
        std::lock_guard guard(state_->lock);
        state_->closing = true;
        state_->frames.clear();
        state_->queuedBytes = 0;
    }
    state_->drained.notify_all();
    state_->connection->close();
}

} // namespace welmo
