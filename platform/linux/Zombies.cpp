/*
 * Lists processes by scanning a proc-style root directory. Each entry named by a number not
 * starting with '0' is taken as a pid. Its stat file is read, and parseStat pulls out the command
 * name, whether the state is zombie, and the parent pid. kernelProcesses returns nullopt only when
 * the root directory cannot be opened; entries that vanish or parse badly are left out.
 * zombiesSlot holds one shared Slot whose factory builds this reader with the default root.
 */
#include "platform/Zombies.hpp"

#include "platform/Files.hpp"

#include <charconv>
#include <dirent.h>
#include <mutex>

namespace welmo::platform {

namespace {

bool parsePid(const char* text, int32_t& out) {
    std::string_view s(text);
    // A leading '0' rules out both "0" and names such as "012", so only a canonical decimal name
    // counts as a pid.
    if (s.empty() || s[0] == '0') {
        return false;
    }
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    // Requiring the parse to reach the end rejects names like "12abc"; a value too large for
    // int32_t fails with an error code and is rejected too.
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "pid (comm) S ppid …": the name may hold blanks and parentheses, so it ends at the last ")".
std::optional<KernelProcess> parseStat(int32_t pid, const std::string& stat) {
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    KernelProcess p;
    p.pid = pid;
    p.name = stat.substr(open + 1, close - open - 1);
    size_t i = close + 1;
    while (i < stat.size() && stat[i] == ' ') {
        ++i;
    }
    if (i >= stat.size()) {
        return std::nullopt;
    }
    // Only the single character right after the name is the state, so "(x) Z 1" marks a zombie
    // while "(x) S 1" does not.
    p.zombie = stat[i] == 'Z';
    ++i;
    while (i < stat.size() && stat[i] == ' ') {
        ++i;
    }
    size_t end = stat.find(' ', i);
    if (end == std::string::npos) {
        end = stat.size();
    }
    // The parent pid must fill its whole field: in "(x) S 17 17 0", i starts at "17", end stops at
    // the next blank, and ppid becomes 17.
    auto r = std::from_chars(stat.data() + i, stat.data() + end, p.ppid);
    if (r.ec != std::errc() || r.ptr != stat.data() + end) {
        return std::nullopt;
    }
    return p;
}

class LinuxZombies final : public Zombies {
  public:
    explicit LinuxZombies(std::string root) : root_(std::move(root)) {}

    std::optional<std::vector<KernelProcess>> kernelProcesses() const override {
        DIR* dir = ::opendir(root_.c_str());
        if (!dir) {
            return std::nullopt;
        }
        std::vector<KernelProcess> out;
        while (dirent* e = ::readdir(dir)) {
            int32_t pid = 0;
            if (!parsePid(e->d_name, pid)) {
                continue;
            }
            // A process that ended between the listing and the read simply drops out.
            auto stat = readFile(root_ + "/" + e->d_name + "/stat");
            if (!stat) {
                continue;
            }
            if (auto p = parseStat(pid, *stat)) {
                out.push_back(std::move(*p));
            }
        }
        ::closedir(dir);
        return out;
    }

  private:
    std::string root_;
};

} // namespace

std::shared_ptr<const Zombies> makeLinuxZombies(std::string procRoot) {
    return std::make_shared<LinuxZombies>(std::move(procRoot));
}

Slot<const Zombies>& zombiesSlot() {
    // The slot is allocated and never freed, so the returned reference stays valid even while
    // other statics are being destroyed.
    static auto& slot = *new Slot<const Zombies>([] { return makeLinuxZombies(); });
    return slot;
}

} // namespace welmo::platform
