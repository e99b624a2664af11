#include "platform/IOStats.hpp"

#include "platform/Files.hpp"
#include "platform/linux/KernelFiles.hpp"

#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

namespace welmo::platform {

namespace {

// Whole disks are the entries of /sys/block; of those, loop, device-mapper, RAM and md devices
// would count the same bytes twice or count no storage at all.
bool isWholeDisk(const std::string& sysRoot, const std::string& name) {
    for (const char* prefix : {"loop", "dm-", "ram", "zram", "md"}) {
        if (name.rfind(prefix, 0) == 0) {
            return false;
        }
    }
    return linuxfs::exists(sysRoot + "/block/" + name);
}

class LinuxIOStats final : public IOStats {
  public:
    LinuxIOStats(std::string sysRoot, std::string procRoot)
        : sysRoot_(std::move(sysRoot)), procRoot_(std::move(procRoot)), diskstats_(procRoot_ + "/diskstats") {
    }

    std::optional<DiskBytes> diskBytes() override {
        // Into this thread's buffer, which keeps its room from one sample to the next.
        thread_local std::string buffer;
        auto text = diskstats_.read(buffer);
        if (!text) {
            return std::nullopt;
        }
        DiskBytes total;
        std::lock_guard lock(mutex_);
        ++reads_;
        size_t listed = 0;
        const char* at = text->data();
        const char* const end = text->data() + text->size();
        while (at < end) {
            const char* eol = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
            const char* const lineEnd = eol ? eol : end;
            // major minor name reads merged sectors-read time writes merged sectors-written …
            std::string_view fields[10];
            size_t count = 0;
            for (const char* p = at; count < 10;) {
                while (p < lineEnd && (*p == ' ' || *p == '\t')) {
                    ++p;
                }
                if (p == lineEnd) {
                    break;
                }
                const char* word = p;
                while (p < lineEnd && *p != ' ' && *p != '\t') {
                    ++p;
                }
                fields[count++] = std::string_view(word, size_t(p - word));
            }
            at = eol ? eol + 1 : end;
            uint64_t sectorsRead = 0, sectorsWritten = 0;
            if (count < 10 || !number(fields[5], sectorsRead) || !number(fields[9], sectorsWritten)) {
                continue;
            }
            if (!isWholeDiskCached(fields[2], listed)) {
                continue;
            }
            // diskstats counts 512-byte sectors whatever the device's own sector size.
            total.read += sectorsRead * 512;
            total.written += sectorsWritten * 512;
        }
        if (listed < wholeDisks_.size()) {
            std::erase_if(wholeDisks_, [this](const auto& entry) { return entry.second.seen != reads_; });
        }
        return total;
    }

    std::optional<std::vector<int64_t>> gpuUtilizations() override {
        std::string drm = sysRoot_ + "/class/drm";
        // A machine without graphics drivers is asked again now and then, not on every sample.
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        if (drmMissingSince_ && now - *drmMissingSince_ < kLookAgain) {
            return std::nullopt;
        }
        if (!linuxfs::exists(drm)) {
            drmMissingSince_ = now;
            return std::nullopt;
        }
        drmMissingSince_.reset();
        std::vector<int64_t> values;
        for (const auto& card : linuxfs::listFolder(drm)) {
            if (card.rfind("card", 0) != 0 || card.find('-') != std::string::npos) {
                continue; // connectors such as card0-DP-1
            }
            if (auto busy = linuxfs::readInteger(drm + "/" + card + "/device/gpu_busy_percent")) {
                values.push_back(*busy);
            }
        }
        return values;
    }

  private:
    static bool number(std::string_view text, uint64_t& value) {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        return ec == std::errc() && end == text.data() + text.size();
    }

    // A name keeps its kind while it is listed: a name gone from the table is forgotten, so a disk
    // plugged in again under it is looked at again. Called with `mutex_` held.
    bool isWholeDiskCached(std::string_view name, size_t& listed) {
        auto it = wholeDisks_.find(name);
        if (it == wholeDisks_.end()) {
            it = wholeDisks_.emplace(std::string(name), Kind{isWholeDisk(sysRoot_, std::string(name)), 0})
                     .first;
        }
        if (it->second.seen != reads_) {
            it->second.seen = reads_;
            ++listed;
        }
        return it->second.whole;
    }

    static constexpr std::chrono::seconds kLookAgain{60};

    std::string sysRoot_;
    std::mutex mutex_;
    struct Kind {
        bool whole = false;
        uint64_t seen = 0; // the read that last listed the name
    };
    std::map<std::string, Kind, std::less<>> wholeDisks_;
    uint64_t reads_ = 0;
    std::string procRoot_;
    linuxfs::KeptFile diskstats_;
    std::optional<std::chrono::steady_clock::time_point> drmMissingSince_;
};

} // namespace

std::shared_ptr<IOStats> makeLinuxIOStats(const std::string& sysRoot, const std::string& procRoot) {
    return std::make_shared<LinuxIOStats>(sysRoot, procRoot);
}

Slot<IOStats>& ioStatsSlot() {
    static auto& slot = *new Slot<IOStats>([] { return makeLinuxIOStats("/sys", "/proc"); });
    return slot;
}

} // namespace welmo::platform
