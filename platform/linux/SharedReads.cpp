/*
 * Reads the kernel's shared machine counters (/proc/vmstat, /proc/loadavg and sysinfo()) through
 * SharedReading wrappers keyed by a reader number, so one kernel read serves each reader of a
 * sample once. Each wrapper counts how often it really asked the kernel. VmstatReader parses only
 * the first page of /proc/vmstat and reads the whole file only when a wanted count is missing
 * there and not already known to be absent. machineReads() hands out one instance for the whole
 * process.
 */
#include "platform/linux/SharedReads.hpp"

#include <algorithm>
#include <array>

namespace welmo::platform::linuxsys {

namespace {

// The swap-out count, then the kernel moves.
constexpr std::array<std::string_view, 5> kCounts = {"pswpout", "pglazyfreed", "oom_kill",
                                                     "thp_collapse_alloc", "thp_underused_split_page"};

} // namespace

// ts starts at zero and the call's result is not checked, so a failing clock gives 0.
double coarseSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::optional<VmCounters> VmstatReader::read() {
    std::lock_guard lock(mutex_);
    // Counts not found stay empty. Only the first is kept apart; the rest are summed.
    std::array<std::optional<uint64_t>, kCounts.size()> values;
    // A missing move count adds 0. For example, counts 4, 2, 0, 7 after swap-outs give kernelMoves
    // 13.
    auto counters = [&values] {
        VmCounters c;
        c.swapOuts = values[0];
        uint64_t moves = 0;
        for (size_t i = 1; i < values.size(); ++i) {
            moves += values[i].value_or(0);
        }
        c.kernelMoves = moves;
        return c;
    };
    ++reads_;
    auto head = file_.read(buffer_, 4095, true);
    if (!head) {
        return std::nullopt;
    }
    // Only whole lines: a page may end inside one.
    const size_t eol = head->rfind('\n');
    // With no newline in the page, nothing is parsed from it and the whole file is read next.
    linuxfs::fields(head->substr(0, eol == std::string_view::npos ? 0 : eol + 1), kCounts, values);
    bool further = false;
    // A second read is needed only for a count that is missing and not recorded as absent by an
    // earlier whole read.
    for (size_t i = 0; i < values.size(); ++i) {
        further =
            further || (!values[i] && std::find(absent_.begin(), absent_.end(), kCounts[i]) == absent_.end());
    }
    if (!further) {
        return counters();
    }
    ++reads_;
    auto whole = file_.read(buffer_);
    if (!whole) {
        return std::nullopt;
    }
    linuxfs::fields(*whole, kCounts, values);
    // Rebuilt from every whole read, so a count that later appears drops out of the list.
    absent_.clear();
    for (size_t i = 0; i < values.size(); ++i) {
        if (!values[i]) {
            absent_.push_back(kCounts[i]);
        }
    }
    return counters();
}

std::optional<VmCounters> MachineReads::vmstat(size_t reader) {
    return vmstat_.take(reader, [this] {
        ++vmstatReads_;
        return vmstatFile_.read();
    });
}

std::optional<std::string> MachineReads::loadavg(size_t reader) {
    return loadavg_.take(reader, [this]() -> std::optional<std::string> {
        ++loadavgReads_;
        thread_local std::string buffer;
        auto text = loadavgFile_.read(buffer, 256, true);
        return text ? std::optional(std::string(*text)) : std::nullopt;
    });
}

std::optional<struct ::sysinfo> MachineReads::kernelInfo(size_t reader) {
    return kernelInfo_.take(
        reader, [this]() -> std::optional<struct ::sysinfo> {
            ++kernelInfoReads_;
            struct ::sysinfo si {};
            return ::sysinfo(&si) == 0 ? std::optional(si) : std::nullopt;
        });
}

MachineReads& machineReads() {
    // Never destroyed, so readers running during static destruction still find it.
    static auto& reads = *new MachineReads;
    return reads;
}

} // namespace welmo::platform::linuxsys
