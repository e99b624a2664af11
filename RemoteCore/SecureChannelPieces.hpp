#pragma once
// What the channel's queue and the workers helping it share: the pieces on their way and the
// lanes of work waiting to be opened or sealed.

#include "RemoteCore/SecureChannel.hpp"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace welmo {

// One transport message on its way: opened in place as it came in, or sealed from a frame to go
// out. The work runs on the queue or on a worker; only the queue reads the result.
struct SecureChannel::Piece {
    Bytes bytes;
    // Received: the plaintext's length once opened.
    size_t plainSize = 0;
    std::optional<std::string> failure;
    // Set by whoever did the work, once it is done: the queue reads the rest only after seeing it.
    std::atomic<bool> done{false};
};

struct SecureChannel::Inbox {
    // Pieces waiting to be opened (or sealed), each with its work, taken from the front by the
    // workers helping the channel and by the queue itself. A helper takes pieces until none is
    // left, so that a run of pieces wakes a worker once, not once each.
    struct Lane {
        std::deque<std::pair<std::shared_ptr<Piece>, std::function<void(Piece&)>>> todo;
        // Workers given a helper's job for this lane that have not yet found it empty.
        size_t helpers = 0;
    };

    std::mutex mutex;
    // The channel's queue until the channel ends or goes. Workers post only through it and hold no
    // queue of their own, so nothing reaches, or outlives, a loop whose channel is gone.
    std::optional<MessagePipe::Queue> queue;
    Lane opening;
    Lane sealing;
    // A pass over the opened (or sealed) pieces is already posted and has not begun: a worker that
    // finishes a piece meanwhile posts nothing, so a run of pieces wakes the queue once, not once
    // each. The pass clears its flag before it looks, so a piece done after that posts again.
    std::atomic<bool> openedPosted{false};
    std::atomic<bool> sealedPosted{false};

    explicit Inbox(MessagePipe::Queue q) : queue(std::move(q)) {}
    void shut() {
        std::lock_guard lock(mutex);
        queue.reset();
        opening.todo.clear();
        sealing.todo.clear();
    }
    // The next piece of the lane with its work, or nothing once the lane is empty or the channel
    // has ended.
    // With `only`, that piece alone, if no worker has taken it.
    std::optional<std::pair<std::shared_ptr<Piece>, std::function<void(Piece&)>>>
    take(Lane& lane, const Piece* only = nullptr) {
        std::lock_guard lock(mutex);
        if (!queue || lane.todo.empty() || (only && lane.todo.front().first.get() != only)) {
            return std::nullopt;
        }
        auto next = std::move(lane.todo.front());
        lane.todo.pop_front();
        return next;
    }
};

} // namespace welmo
