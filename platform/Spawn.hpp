#pragma once
// What every posix_spawn of this system shares: the argument and environment arrays, and a child
// that starts with every signal at its default and none blocked, whatever this process ignores.

#include <spawn.h>
#include <string>
#include <vector>

namespace welmo::platform {

// The null-terminated array posix_spawn takes; valid while `strings` is.
std::vector<char*> spawnStrings(const std::vector<std::string>& strings);
// A temporary would leave the array pointing at freed strings.
std::vector<char*> spawnStrings(std::vector<std::string>&& strings) = delete;

// posix_spawn attributes with clean signals and `flags` (POSIX_SPAWN_SETSID, …) besides.
class SpawnAttributes {
  public:
    explicit SpawnAttributes(short flags);
    ~SpawnAttributes();
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_;
};

// Starts arguments[0] (a full path) silent, in a session of its own, and reaps it from a thread of
// its own, so it may outlive whatever asked for it. False when it could not be started.
bool spawnDetached(const std::vector<std::string>& arguments);

} // namespace welmo::platform
