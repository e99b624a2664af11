#pragma once
// Where the user's per-application folders are. Linux answers with the XDG base-directory rules.

#include "platform/Slot.hpp"

#include <memory>
#include <string>

namespace welmo::platform {

class Folders {
  public:
    virtual ~Folders() = default;
    virtual std::string home() const = 0;
    // The user's application-support folder (XDG data home).
    virtual std::string applicationSupport() const = 0;
    // The user's caches folder (XDG cache home).
    virtual std::string caches() const = 0;
    // The user's configuration folder (XDG config home).
    virtual std::string configuration() const = 0;
    // The user's logs folder: the XDG state home (default ~/.local/state), where programs keep
    // their logs beside other state, so only log files there are ever logs.
    virtual std::string logs() const;
    // The user's home Trash (freedesktop): the data folder's "Trash".
    virtual std::string trash() const;
    // Whether the system asks the owner before a program reads their Desktop, Documents or
    // Downloads. Linux has no such prompt: every folder the account can read is readable.
    virtual bool asksBeforeReadingUserFolders() const { return false; }
    // The session's runtime folder (XDG runtime dir): private to the user, kept in memory and gone
    // when the user's last session ends; empty where the session has none.
    virtual std::string runtime() const = 0;
};

// The process-wide instance: the Linux one unless a test put another in the slot.
Slot<const Folders>& foldersSlot();
inline std::shared_ptr<const Folders> folders() {
    return foldersSlot().get();
}

std::shared_ptr<const Folders> makeLinuxFolders();

} // namespace welmo::platform
