/*
 * Keeps, for each pid, the path a process was started as, and saves these pairs in one file tied
 * to a boot id. The constructor loads the file through decodeStartPaths. `note` records a pair and
 * sets changed_. `path` answers only when the stored image equals the asked one. `save` drops
 * entries whose pid is not alive with the same image, then writes the rest through
 * encodeStartPaths, and only when something changed. mutex_ guards byPid_ and changed_ in note,
 * path and save; the constructor takes no lock.
 */
#include "platform/linux/StartPathMemory.hpp"

#include "platform/Files.hpp"

#include <algorithm>
#include <charconv>
#include <climits>

namespace welmo::platform::linuxfs {

namespace {

// Every file must start with this line; a file that starts otherwise is not read and is written
// over at the next save.
constexpr std::string_view kHeader = "welmo start paths 1\n";
// A kernel's name of a process is at most 15 bytes; a path as the kernel hands it over, PATH_MAX.
constexpr size_t kCommLimit = 64;
constexpr size_t kPathLimit = PATH_MAX;
constexpr size_t kFileLimit = 64 * 1024 * 1024;

// One number followed by `end`; moves past both.
template <class T> std::optional<T> take(std::string_view& text, char end) {
    // from_chars accepts no leading blank and no plus sign, and accepts a minus only for signed T.
    // The number must be followed at once by `end`, so a number that ends the text is refused.
    T value{};
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || p == text.data() + text.size() || *p != end) {
        return std::nullopt;
    }
    text.remove_prefix(size_t(p - text.data()) + 1);
    return value;
}

} // namespace

// The sizes go before the bytes, so a comm or path may hold spaces or line feeds. Example: pid 42,
// ticks 100, addresses a b c, comm "bash", path "/usr/bin/bash" give "42 100 a b c 4
// 13\nbash/usr/bin/bash\n".
std::string encodeStartPaths(std::string_view bootId, const std::vector<RememberedStart>& starts) {
    std::string out(kHeader);
    out.append(bootId).push_back('\n');
    for (const auto& s : starts) {
        const auto& i = s.image;
        out.append(std::to_string(i.pid)).push_back(' ');
        out.append(std::to_string(i.startTicks)).push_back(' ');
        out.append(std::to_string(i.startCode)).push_back(' ');
        out.append(std::to_string(i.endCode)).push_back(' ');
        out.append(std::to_string(i.startStack)).push_back(' ');
        out.append(std::to_string(i.comm.size())).push_back(' ');
        out.append(std::to_string(s.path.size())).push_back('\n');
        out.append(i.comm).append(s.path).push_back('\n');
    }
    return out;
}

std::optional<std::vector<RememberedStart>> decodeStartPaths(std::string_view bytes,
                                                             std::string_view bootId) {
    // An empty boot id is refused, and so is a file written under another boot id than the one
    // given.
    if (bootId.empty() || bytes.substr(0, kHeader.size()) != kHeader) {
        return std::nullopt;
    }
    bytes.remove_prefix(kHeader.size());
    if (bytes.substr(0, bootId.size()) != bootId || bytes.substr(bootId.size(), 1) != "\n") {
        return std::nullopt;
    }
    bytes.remove_prefix(bootId.size() + 1);
    std::vector<RememberedStart> out;
    while (!bytes.empty()) {
        RememberedStart s;
        // Each field is read only when the one before it parsed, so the first failure leaves
        // pathSize empty and the check below refuses the file.
        auto pid = take<int32_t>(bytes, ' ');
        auto ticks = pid ? take<uint64_t>(bytes, ' ') : std::nullopt;
        auto startCode = ticks ? take<uint64_t>(bytes, ' ') : std::nullopt;
        auto endCode = startCode ? take<uint64_t>(bytes, ' ') : std::nullopt;
        auto startStack = endCode ? take<uint64_t>(bytes, ' ') : std::nullopt;
        auto commSize = startStack ? take<size_t>(bytes, ' ') : std::nullopt;
        auto pathSize = commSize ? take<size_t>(bytes, '\n') : std::nullopt;
        // The sizes come from the file, so they are bounded before use, and the length check keeps
        // the substr and the index in range. One bad entry refuses the whole file, not just that
        // entry.
        if (!pathSize || *pid < 1 || *commSize > kCommLimit || *pathSize == 0 || *pathSize > kPathLimit ||
            bytes.size() < *commSize + *pathSize + 1 || bytes[*commSize + *pathSize] != '\n') {
            return std::nullopt;
        }
        // The aggregate order is pid, ticks, comm, then the three addresses, unlike the order on
        // disk.
        s.image = {*pid, *ticks, std::string(bytes.substr(0, *commSize)), *startCode, *endCode, *startStack};
        s.path = bytes.substr(*commSize, *pathSize);
        bytes.remove_prefix(*commSize + *pathSize + 1);
        out.push_back(std::move(s));
    }
    return out;
}

StartPathMemory::StartPathMemory(std::string file, std::string bootId)
    : file_(std::move(file)), bootId_(std::move(bootId)) {
    auto bytes = readRegularFile(file_, kFileLimit);
    auto starts = bytes ? decodeStartPaths(*bytes, bootId_) : std::nullopt;
    if (!starts) {
        // Whatever lies there is written over at the next save.
        changed_ = bytes.has_value();
        return;
    }
    byPid_.reserve(starts->size());
    for (auto& s : *starts) {
        int32_t pid = s.image.pid;
        // When the file holds a pid twice, the later entry wins.
        byPid_.insert_or_assign(pid, std::move(s));
    }
}

std::optional<std::string> StartPathMemory::path(const ProgramImage& image) const {
    std::lock_guard lock(mutex_);
    auto it = byPid_.find(image.pid);
    // Comparing the whole image means a reused pid running another program gets nothing.
    if (it == byPid_.end() || it->second.image != image) {
        return std::nullopt;
    }
    return it->second.path;
}

void StartPathMemory::note(const ProgramImage& image, const std::string& path) {
    // These are the same size limits decode applies, plus a refusal of empty paths, which decode
    // also rejects.
    if (!image.telling() || path.empty() || path.size() > kPathLimit || image.comm.size() > kCommLimit) {
        return;
    }
    std::lock_guard lock(mutex_);
    // A new pid default-constructs a slot whose path is empty, which never equals the non-empty
    // path here, so a new entry always sets changed_.
    auto& slot = byPid_[image.pid];
    if (slot.image != image || slot.path != path) {
        slot = {image, path};
        changed_ = true;
    }
}

void StartPathMemory::save(const std::vector<ProgramImage>& alive) {
    // Pruning and copying happen under the lock; the sort and the file write run after it is
    // released, so note and path do not wait on the disk.
    std::vector<RememberedStart> kept;
    {
        std::lock_guard lock(mutex_);
        // Pointers into `alive`, valid only for this call; a pid listed twice keeps its first
        // image.
        std::unordered_map<int32_t, const ProgramImage*> current;
        current.reserve(alive.size());
        for (const auto& image : alive) {
            current.emplace(image.pid, &image);
        }
        for (auto it = byPid_.begin(); it != byPid_.end();) {
            auto found = current.find(it->first);
            if (found == current.end() || *found->second != it->second.image) {
                it = byPid_.erase(it);
                changed_ = true;
            } else {
                ++it;
            }
        }
        if (!changed_) {
            return;
        }
        kept.reserve(byPid_.size());
        for (const auto& [pid, s] : byPid_) {
            kept.push_back(s);
        }
        // Cleared before the write, so a write that fails is tried again only after a further
        // change.
        changed_ = false;
    }
    // Sorting makes the bytes depend only on the entries, not on the hash map's order.
    std::sort(kept.begin(), kept.end(),
              [](const RememberedStart& a, const RememberedStart& b) { return a.image.pid < b.image.pid; });
    // A memory that cannot be written only costs the next run its time.
    writeFileAtomically(file_, encodeStartPaths(bootId_, kept));
}

} // namespace welmo::platform::linuxfs
