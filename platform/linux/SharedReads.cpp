#include "platform/linux/SharedReads.hpp"

#include <algorithm>
#include <array>

namespace welmo::platform::linuxsys {

namespace {

constexpr std::string_view kSwapOuts = "pswpout";
constexpr std::array<std::string_view, 4> kMoves = {"pglazyfreed", "thp_collapse_alloc",
                                                    "thp_underused_split_page", "oom_kill"};

} // namespace

double coarseSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::optional<VmCounters> VmstatReader::read() {
    std::lock_guard lock(mutex_);
    // Nothing when a count may lie past `text`; a count this kernel does not keep reads as absent.
    auto counters = [this](std::string_view text, bool whole) -> std::optional<VmCounters> {
        bool further = false;
        auto look = [&](std::string_view key) -> std::optional<uint64_t> {
            auto v = linuxfs::field(text, key);
            if (!v && !whole && std::find(absent_.begin(), absent_.end(), key) == absent_.end()) {
                further = true;
            }
            return v;
        };
        VmCounters c;
        c.swapOuts = look(kSwapOuts);
        uint64_t moves = 0;
        for (std::string_view key : kMoves) {
            moves += look(key).value_or(0);
        }
        c.kernelMoves = moves;
        return further ? std::nullopt : std::optional(c);
    };
    ++reads_;
    auto head = file_.read(buffer_, 4095, true);
    if (!head) {
        return std::nullopt;
    }
    // Only whole lines: a page may end inside one.
    const size_t eol = head->rfind('\n');
    if (auto c = counters(head->substr(0, eol == std::string_view::npos ? 0 : eol + 1), false)) {
        return c;
    }
    ++reads_;
    auto whole = file_.read(buffer_);
    if (!whole) {
        return std::nullopt;
    }
    absent_.clear();
    for (std::string_view key : kMoves) {
        if (!linuxfs::field(*whole, key)) {
            absent_.push_back(key);
        }
    }
    if (!linuxfs::field(*whole, kSwapOuts)) {
        absent_.push_back(kSwapOuts);
    }
    return counters(*whole, true);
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
    static auto& reads = *new MachineReads;
    return reads;
}

} // namespace welmo::platform::linuxsys
