#pragma once
// Watches on the opens of processes' program files. Laid out without randomization, the same
// program started again with arguments as long changes nothing of the stat line but the faults, as
// a program that only runs does; the start opens the program file, which a watch on it tells.
// Watched only for those processes, so the others cost nothing more.

#include "platform/OwnedFd.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace welmo::platform::linuxfs {

class ProgramOpenWatch {
  public:
    // A watch on the program file of the process under the open /proc `procFd`; -1 without one.
    int watch(int procFd, int32_t pid);
    // Takes in the opens seen since the last pass; called at the start of each.
    void takeOpens(uint64_t pass);
    // Whether the program file under the watch was opened at or after the pass.
    bool openedSince(int watch, uint64_t pass) const;

  private:
    // Watches are the user's to share with other programs: programs started without randomization
    // that have ended keep theirs (until their files go), so no more than this.
    static constexpr size_t kMostWatches = 1024;
    // Made on the first watch.
    std::once_flag once_;
    OwnedFd fd_;
    std::atomic<bool> watching_ = false;
    mutable std::mutex mutex_;
    // The pass that last saw each watch's file opened; all of them count as opened at
    // `allOpened_` when the kernel dropped opens.
    std::unordered_map<int, uint64_t> opened_;
    uint64_t allOpened_ = 0;
};

} // namespace welmo::platform::linuxfs
