#pragma once
// Threads for a window model's slow work (measuring, scanning, checking). The model stops them as
// it goes: the running work is asked to stop and waited for, so none runs on past the model, into
// what it reached or into the tables the process destroys as it exits.

#include <functional>
#include <memory>
#include <stop_token>

namespace welmo {

class ThreadGroup;

class BackgroundThreads {
  public:
    BackgroundThreads();

    // Runs the work on a thread of its own; nothing once stopped.
    void run(std::function<void()> work) const;
    // Asks the running work to stop and waits for it; from the owner, never from the work.
    void stop() const;
    // The stop request of the background thread this is called on; elsewhere one never made.
    static std::stop_token stopToken();

  private:
    std::shared_ptr<ThreadGroup> group_;
};

// The services run their work on one set of threads and stop them with `stopBackground`.
template <class Services> void useBackgroundThreads(Services& s) {
    BackgroundThreads threads;
    s.background = [threads](std::function<void()> work) { threads.run(std::move(work)); };
    s.stopBackground = [threads] { threads.stop(); };
}

} // namespace welmo
