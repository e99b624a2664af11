#include "platform/linux/StartPath.hpp"

#include "platform/linux/KernelFiles.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace welmo::platform::linuxfs {

namespace {

// What execvp searches when the environment has no search path.
constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";
// Environments are a few kilobytes; one cut short here may hide its search path.
constexpr size_t kEnvironmentLimit = 128 * 1024;
// The kernel keeps the first 15 bytes of the name of the file a process started.
constexpr size_t kKernelNameLength = 15;

std::optional<std::string> linkText(int folder, const char* name) {
    char buf[PATH_MAX];
    ssize_t n = ::readlinkat(folder, name, buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf) {
        return std::nullopt;
    }
    return std::string(buf, size_t(n));
}

std::string_view folderOf(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view lastComponent(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A name as the process sees it: an absolute one under its own root, any other under its working
// folder (a process in another root or folder than this one finds other files).
std::string seenByProcess(std::string_view name) {
    return (name.front() == '/' ? "root" : "cwd/") + std::string(name);
}

// The name made absolute against the process's working folder.
std::optional<std::string> absolute(int folder, std::string_view name) {
    if (name.front() == '/') {
        return std::string(name);
    }
    auto cwd = linkText(folder, "cwd");
    if (!cwd || cwd->front() != '/') {
        return std::nullopt;
    }
    while (name.substr(0, 2) == "./") {
        name.remove_prefix(2);
        while (!name.empty() && name.front() == '/') {
            name.remove_prefix(1);
        }
    }
    if (cwd->back() != '/') {
        *cwd += '/';
    }
    return *cwd + std::string(name);
}

// Where execvp looks for a bare name, in its order: along the search path of the process's own
// environment.
std::vector<std::string> searchCandidates(int folder, std::string_view name, std::string& buffer) {
    std::vector<std::string> out;
    auto environment = readSmallAt(folder, "environ", buffer, kEnvironmentLimit);
    if (!environment) {
        return out;
    }
    std::optional<std::string_view> searchPath;
    for (size_t at = 0; at < environment->size();) {
        size_t end = std::min(environment->find('\0', at), environment->size());
        std::string_view entry = environment->substr(at, end - at);
        if (entry.substr(0, 5) == "PATH=") {
            searchPath = entry.substr(5);
            break;
        }
        at = end + 1;
    }
    if (!searchPath) {
        if (environment->size() >= kEnvironmentLimit) {
            return out;
        }
        searchPath = kDefaultSearchPath;
    }
    for (size_t at = 0; at <= searchPath->size();) {
        size_t end = std::min(searchPath->find(':', at), searchPath->size());
        std::string_view entry = searchPath->substr(at, end - at);
        // An empty entry is the working folder.
        std::string candidate = entry.empty() ? "." : std::string(entry);
        if (candidate.back() != '/') {
            candidate += '/';
        }
        candidate += name;
        if (candidate.size() < PATH_MAX) {
            out.push_back(std::move(candidate));
        }
        at = end + 1;
    }
    return out;
}

// Which file a name leads to, as a process with a given root and mount namespace sees it (one root
// folder shows other files where a namespace mounts others over its folders): the processes of
// one table read mostly share both and their search path, and looking each name up through
// /proc/<pid>/root walks the whole path again for every one of them. What a thread keeps is at
// most a second old, as if those processes had been read that much earlier; each thread keeps its
// own, so the threads reading details never wait on one another for it.
class SeenNames {
  public:
    // Nothing when the name leads to no file.
    std::optional<std::pair<dev_t, ino_t>> look(int folder, const struct stat& root,
                                                const struct stat& mounts, const std::string& name) {
        auto now = std::chrono::steady_clock::now();
        if (now - since_ >= std::chrono::seconds(1)) {
            seen_.clear();
            since_ = now;
        }
        // A root folder made anew may reuse the number of one removed: its change time tells them apart.
        key_.assign(std::to_string(root.st_dev)).append(1, ':').append(std::to_string(root.st_ino));
        key_.append(1, ':').append(std::to_string(root.st_ctim.tv_sec)).append(1, '.');
        key_.append(std::to_string(root.st_ctim.tv_nsec))
            .append(1, ':')
            .append(std::to_string(mounts.st_ino));
        key_.append(1, ':').append(name);
        if (auto it = seen_.find(key_); it != seen_.end()) {
            return it->second;
        }
        std::optional<std::pair<dev_t, ino_t>> found;
        struct stat st {};
        if (::fstatat(folder, seenByProcess(name).c_str(), &st, AT_NO_AUTOMOUNT) == 0) {
            found = std::pair(st.st_dev, st.st_ino);
        }
        if (seen_.size() < kLimit) {
            seen_.emplace(key_, found);
        }
        return found;
    }

  private:
    static constexpr size_t kLimit = 4096;
    std::chrono::steady_clock::time_point since_{};
    std::string key_;
    std::unordered_map<std::string, std::optional<std::pair<dev_t, ino_t>>> seen_;
};

// An update since the start (a versioned install whose link moved on, a file replaced in place):
// the name now leads to another file in the folder of the running one, and the kernel still names
// the process after that name, as it named it after the file it started.
bool updatedSinceStart(int folder, const std::string& candidate, std::string_view running,
                       std::string_view kernelName) {
    if (kernelName.empty() || lastComponent(candidate).substr(0, kKernelNameLength) != kernelName) {
        return false;
    }
    // O_PATH resolves the name without opening the file itself, so nothing can block here.
    int fd = ::openat(folder, seenByProcess(candidate).c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    auto target = linkText(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str());
    ::close(fd);
    std::string_view runningFolder = folderOf(running);
    return target && !runningFolder.empty() && folderOf(*target) == runningFolder;
}

} // namespace

std::optional<std::string> startPath(int folder, std::string_view firstArgument, std::string_view running,
                                     std::string& buffer) {
    if (firstArgument.empty() || firstArgument.size() >= PATH_MAX) {
        return std::nullopt;
    }
    // Started by the very name the kernel gives: whatever the candidates show, the answer would be
    // that name, so nothing needs looking at.
    if (firstArgument.front() == '/' && firstArgument == running) {
        return std::nullopt;
    }
    std::vector<std::string> candidates;
    if (firstArgument.find('/') != std::string_view::npos) {
        candidates.emplace_back(firstArgument);
    } else {
        candidates = searchCandidates(folder, firstArgument, buffer);
    }
    // /proc/<pid>/exe leads to the running file even where it was removed from its folder; it is
    // looked at once the first candidate exists.
    struct stat exe {};
    std::optional<bool> exeKnown;
    std::vector<const std::string*> present;
    // Absolute names are looked up once per root and mount namespace; names relative to the
    // working folder each time.
    struct stat root {};
    struct stat mounts {};
    std::optional<bool> rootKnown;
    for (const auto& candidate : candidates) {
        std::optional<std::pair<dev_t, ino_t>> file;
        if (!rootKnown && candidate.front() == '/') {
            rootKnown =
                ::fstatat(folder, "root", &root, 0) == 0 && ::fstatat(folder, "ns/mnt", &mounts, 0) == 0;
        }
        if (candidate.front() == '/' && *rootKnown) {
            thread_local SeenNames seen;
            file = seen.look(folder, root, mounts, candidate);
        } else if (struct stat st{};
                   ::fstatat(folder, seenByProcess(candidate).c_str(), &st, AT_NO_AUTOMOUNT) == 0) {
            file = std::pair(st.st_dev, st.st_ino);
        }
        if (!file) {
            continue;
        }
        if (!exeKnown) {
            exeKnown = ::fstatat(folder, "exe", &exe, 0) == 0;
        }
        if (*exeKnown && file->first == exe.st_dev && file->second == exe.st_ino) {
            return absolute(folder, candidate);
        }
        present.push_back(&candidate);
    }
    if (present.empty()) {
        return std::nullopt;
    }
    std::string kernelName;
    if (auto comm = readSmallAt(folder, "comm", buffer, 64)) {
        kernelName = *comm;
        if (!kernelName.empty() && kernelName.back() == '\n') {
            kernelName.pop_back();
        }
    }
    for (const std::string* candidate : present) {
        if (updatedSinceStart(folder, *candidate, running, kernelName)) {
            return absolute(folder, *candidate);
        }
    }
    return std::nullopt;
}

} // namespace welmo::platform::linuxfs
