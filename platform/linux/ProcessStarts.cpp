#include "platform/linux/ProcessStarts.hpp"

#include "platform/Files.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <sys/stat.h>

namespace welmo::platform::linuxfs {

namespace {

constexpr std::string_view kHeader = "welmo process starts 1\n";
// A kernel's name of a process is at most 15 bytes; a path as the kernel hands it over, PATH_MAX.
constexpr size_t kCommLimit = 64;
constexpr size_t kPathLimit = PATH_MAX;
constexpr size_t kFileLimit = 64 * 1024 * 1024;
constexpr std::chrono::seconds kStaleTemporary{60};

// One number followed by `end`; moves past both.
template <class T> std::optional<T> take(std::string_view& text, char end) {
    T value{};
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || p == text.data() + text.size() || *p != end) {
        return std::nullopt;
    }
    text.remove_prefix(size_t(p - text.data()) + 1);
    return value;
}

bool keepable(const RememberedStart& s) {
    return s.image.pid > 0 && s.image.telling() && s.image.comm.size() <= kCommLimit && !s.path.empty() &&
           s.path.size() <= kPathLimit && s.commandLine.size() <= kRememberedCommandLine;
}

// A folder of the user's in which no one else may make or replace an entry; one still missing is
// made private when the file is first written.
bool closedToOthers(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        return errno == ENOENT;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == currentUser() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::string encodeProcessStarts(std::string_view bootId, const std::vector<RememberedStart>& starts) {
    std::string out(kHeader);
    out.append(bootId).push_back('\n');
    for (const auto& s : starts) {
        const auto& i = s.image;
        for (uint64_t n : {uint64_t(i.pid), i.startTicks, i.startCode, i.endCode, i.startStack,
                           uint64_t(i.comm.size()), uint64_t(s.path.size())}) {
            out.append(std::to_string(n)).push_back(' ');
        }
        out.append(std::to_string(s.commandLine.size())).push_back('\n');
        out.append(i.comm).append(s.path).append(s.commandLine).push_back('\n');
    }
    return out;
}

std::optional<std::vector<RememberedStart>> decodeProcessStarts(std::string_view bytes,
                                                                std::string_view bootId) {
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
        auto pid = take<int32_t>(bytes, ' ');
        auto ticks = pid ? take<uint64_t>(bytes, ' ') : std::nullopt;
        auto startCode = ticks ? take<uint64_t>(bytes, ' ') : std::nullopt;
        auto endCode = startCode ? take<uint64_t>(bytes, ' ') : std::nullopt;
        auto startStack = endCode ? take<uint64_t>(bytes, ' ') : std::nullopt;
        auto commSize = startStack ? take<size_t>(bytes, ' ') : std::nullopt;
        auto pathSize = commSize ? take<size_t>(bytes, ' ') : std::nullopt;
        auto lineSize = pathSize ? take<size_t>(bytes, '\n') : std::nullopt;
        if (!lineSize || *commSize > kCommLimit || *pathSize > kPathLimit ||
            *lineSize > kRememberedCommandLine) {
            return std::nullopt;
        }
        const size_t size = *commSize + *pathSize + *lineSize;
        if (bytes.size() < size + 1 || bytes[size] != '\n') {
            return std::nullopt;
        }
        RememberedStart s;
        s.image = {*pid, *ticks, std::string(bytes.substr(0, *commSize)), *startCode, *endCode, *startStack};
        s.path = bytes.substr(*commSize, *pathSize);
        s.commandLine = bytes.substr(*commSize + *pathSize, *lineSize);
        if (!keepable(s)) {
            return std::nullopt;
        }
        bytes.remove_prefix(size + 1);
        out.push_back(std::move(s));
    }
    return out;
}

ProcessStarts::ProcessStarts(std::string file, std::string bootId)
    : file_(std::move(file)), bootId_(std::move(bootId)) {
    // Only a folder of the user's own, closed to others, holds command lines; and only in a
    // runtime folder no one else may write to, where no one else can have put a link in its place.
    const std::string folder = parentPath(file_);
    if (!closedToOthers(parentPath(folder))) {
        return;
    }
    const auto state = checkPrivateFolder(folder, 0700);
    usable_ = state == FolderState::missing || state == FolderState::usable;
    if (!usable_) {
        return;
    }
    auto bytes = readRegularFile(file_, kFileLimit);
    auto starts = bytes ? decodeProcessStarts(*bytes, bootId_) : std::nullopt;
    if (!starts) {
        // Whatever lies there is written over at the next save.
        changed_ = bytes.has_value();
        return;
    }
    byPid_.reserve(starts->size());
    for (auto& s : *starts) {
        int32_t pid = s.image.pid;
        byPid_.insert_or_assign(pid, std::move(s));
    }
}

std::optional<RememberedStart> ProcessStarts::find(const ProgramImage& image) const {
    std::lock_guard lock(mutex_);
    auto it = byPid_.find(image.pid);
    if (it == byPid_.end() || it->second.image != image) {
        return std::nullopt;
    }
    return it->second;
}

void ProcessStarts::note(RememberedStart start) {
    if (!keepable(start)) {
        return;
    }
    std::lock_guard lock(mutex_);
    auto& slot = byPid_[start.image.pid];
    if (slot != start) {
        slot = std::move(start);
        changed_ = true;
    }
}

void ProcessStarts::save(const std::vector<ProgramImage>& alive) {
    std::vector<RememberedStart> kept;
    {
        std::lock_guard lock(mutex_);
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
        if (!changed_ || !usable_) {
            return;
        }
        kept.reserve(byPid_.size());
        for (const auto& [pid, s] : byPid_) {
            kept.push_back(s);
        }
        changed_ = false;
    }
    std::sort(kept.begin(), kept.end(),
              [](const RememberedStart& a, const RememberedStart& b) { return a.image.pid < b.image.pid; });
    // A status call killed mid-write leaves its temporary file, command lines and all, in memory
    // until the session ends; one that still writes finishes in milliseconds.
    removeStaleTemporaries(parentPath(file_), kStaleTemporary);
    // A memory that cannot be written only costs the next run its time.
    writeFileAtomically(file_, encodeProcessStarts(bootId_, kept));
}

} // namespace welmo::platform::linuxfs
