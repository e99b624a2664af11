#pragma once
// The machine's counters that more than one reader of a sample takes: the system counters and the
// process pass both want /proc/vmstat, /proc/loadavg and sysinfo(). Each is asked of the kernel
// once a sample and handed to every reader of that sample, where each used to ask on its own.

#include "platform/linux/KernelFiles.hpp"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/sysinfo.h>
#include <vector>

namespace welmo::platform::linuxsys {

// Seconds on the coarse monotonic clock, which the kernel serves without a call into it.
double coarseSeconds();

// One reading handed to each of its readers once. A reader that asks again (a later sample, or a
// second look within one) gets a new reading, as does any reader once the reading is `fresh`
// seconds old: no reader ever sees an older value than it would have read itself a moment before.
template <class T> class SharedReading {
  public:
    explicit SharedReading(size_t readers, double fresh = 1.0, std::function<double()> clock = coarseSeconds)
        : given_(readers, false), fresh_(fresh), clock_(std::move(clock)) {}

    T take(size_t reader, const std::function<T()>& read) {
        std::lock_guard lock(mutex_);
        const double now = clock_();
        if (!value_ || given_.at(reader) || now - readAt_ > fresh_ || now < readAt_) {
            value_ = read();
            readAt_ = now;
            given_.assign(given_.size(), false);
        }
        given_[reader] = true;
        return *value_;
    }

  private:
    std::mutex mutex_;
    std::optional<T> value_;
    double readAt_ = 0;
    std::vector<bool> given_;
    double fresh_;
    std::function<double()> clock_;
};

// The counts of /proc/vmstat the samples use.
struct VmCounters {
    std::optional<uint64_t> swapOuts;
    // Lazily freed pages reclaimed, huge pages filled or split by the kernel, killed processes'
    // memory reaped before they ran to their end: what the kernel did to the memory of processes
    // that did not run.
    std::optional<uint64_t> kernelMoves;
};

// /proc/vmstat, read as far as its counts are: the first page the kernel gives holds them all on
// today's kernels (each read of the file has the kernel sum every counter afresh), and the rest is
// read only where it does not. A count this kernel does not keep, seen missing from the whole
// file once, is not looked for again.
class VmstatReader {
  public:
    explicit VmstatReader(std::string path) : file_(std::move(path)) {}
    std::optional<VmCounters> read();
    // The reads of the file so far.
    size_t reads() const { return reads_; }

  private:
    std::mutex mutex_;
    linuxfs::KeptFile file_;
    std::string buffer_;
    // Counts the last whole read did not find: this kernel does not keep them.
    std::vector<std::string_view> absent_;
    size_t reads_ = 0;
};

// The machine's own /proc, shared by the readers of one process. Each reader passes its own
// number, so a reading goes to each of them once.
class MachineReads {
  public:
    // vmstat: the system counters' swap-out count, the process pass's kernel moves.
    static constexpr size_t kSystemVmstat = 0;
    static constexpr size_t kPassVmstat = 1;
    // loadavg: the system counters' load averages, the process pass's newest pid.
    static constexpr size_t kSystemLoadavg = 0;
    static constexpr size_t kPassLoadavg = 1;
    // sysinfo(): the system counters' memory and swap, the process pass's swap.
    static constexpr size_t kSystemMemory = 0;
    static constexpr size_t kSystemSwap = 1;
    static constexpr size_t kPassSwap = 2;

    std::optional<VmCounters> vmstat(size_t reader);
    std::optional<std::string> loadavg(size_t reader);
    std::optional<struct ::sysinfo> kernelInfo(size_t reader);

    // How often each was asked of the kernel so far.
    size_t vmstatReads() const { return vmstatReads_; }
    size_t loadavgReads() const { return loadavgReads_; }
    size_t kernelInfoReads() const { return kernelInfoReads_; }

  private:
    std::atomic<size_t> vmstatReads_ = 0;
    std::atomic<size_t> loadavgReads_ = 0;
    std::atomic<size_t> kernelInfoReads_ = 0;
    VmstatReader vmstatFile_{"/proc/vmstat"};
    linuxfs::KeptFile loadavgFile_{"/proc/loadavg"};
    SharedReading<std::optional<VmCounters>> vmstat_{2};
    SharedReading<std::optional<std::string>> loadavg_{2};
    SharedReading<std::optional<struct ::sysinfo>> kernelInfo_{3};
};

MachineReads& machineReads();

} // namespace welmo::platform::linuxsys
