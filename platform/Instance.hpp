#pragma once
// One running application per user: the first start holds a lock in a private folder of the session
// and listens on a socket beside it; a later start finds the lock held and hands its request over.

#include "platform/OwnedFd.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace welmo::platform {

class SingleInstance {
  public:
    enum class Role {
        first,     // this process runs the application and listens
        other,     // another process of the user runs it
        unguarded, // the folder cannot be trusted or used: this process runs, unguarded
    };

    // Takes the lock in `folder`, which is made 0700 when missing and refused (unguarded, with the
    // reason) unless it is a folder, not a link, of the current user with mode 0700.
    static SingleInstance claim(const std::string& folder);

    Role role() const { return role_; }
    // Why the guard is off (unguarded).
    const std::string& problem() const { return problem_; }
    // The listening socket, non-blocking (first).
    int listener() const { return listener_.get(); }
    // One waiting connection from a process of the same user, non-blocking; nothing when none
    // waits. A stranger's connection is closed unanswered.
    std::optional<OwnedFd> accept() const;

    // Hands `request` to the running instance and waits for its answer (other); false when it did
    // not take it by the deadline.
    bool hand(const std::string& request, std::chrono::milliseconds deadline) const;

  private:
    Role role_ = Role::unguarded;
    std::string problem_;
    std::string socketPath_;
    OwnedFd lock_;
    OwnedFd listener_;
};

// The folder of the lock and the socket: the application's own in the session's runtime folder, or
// one of the user's own in /tmp where the session has none.
std::string instanceFolder();

// The answer the running instance gives to a request it took.
inline constexpr const char* kInstanceTaken = "ok\n";
// The largest request a running instance reads.
inline constexpr size_t kInstanceRequestLimit = 16 * 1024;

} // namespace welmo::platform
