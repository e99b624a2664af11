#pragma once
// The one way to reach a platform service: a slot that makes the real service on first use and
// that tests refill. Readers get a shared pointer, so a replacement never destroys an instance a
// reader still holds (a worker thread in the middle of a query, say).

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace welmo::platform {

template <class T> class Slot {
  public:
    using Make = std::shared_ptr<T> (*)();
    // What the slot holds: nothing yet (made on the next get), or a service, which may be empty
    // where a machine has none (the controller client).
    using State = std::optional<std::shared_ptr<T>>;

    explicit Slot(Make make) : make_(make) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    std::shared_ptr<T> get() {
        std::lock_guard lock(mutex_);
        if (!state_) {
            state_ = make_();
        }
        return *state_;
    }

    // Puts `state` in and gives back what was there, for the caller to put back later.
    State exchange(State state) {
        std::lock_guard lock(mutex_);
        std::swap(state_, state);
        return state;
    }

  private:
    std::mutex mutex_;
    Make make_;
    State state_;
};

// A replacement for the life of a scope (a test or its fixture); the slot gets back exactly what
// it held before, a service not made yet included.
template <class T> class ScopedOverride {
  public:
    ScopedOverride(Slot<T>& slot, std::shared_ptr<T> value)
        : slot_(slot), previous_(slot.exchange(std::move(value))) {}
    ~ScopedOverride() { slot_.exchange(std::move(previous_)); }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

  private:
    Slot<T>& slot_;
    typename Slot<T>::State previous_;
};

template <class T, class U> ScopedOverride(Slot<T>&, U) -> ScopedOverride<T>;

} // namespace welmo::platform
