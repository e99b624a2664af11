/*
 * Tells whether a pid is a reaper of orphans. pid 1 always is. Any other process must be under
 * root_, owned by the current user, and have a command line of the user's systemd service manager.
 */
#include "platform/Reaper.hpp"

#include "platform/Files.hpp"

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo::platform {

namespace {

class LinuxReaper final : public Reaper {
  public:
    explicit LinuxReaper(std::string root) : root_(std::move(root)) {}

    bool isReaper(int32_t pid) const override {
        if (pid == 1) {
            return true;
        }
        if (pid < 1) {
            return false;
        }
        std::string dir = root_ + "/" + std::to_string(pid);
        struct stat st {};
        // The owner of the /<pid> folder is the process's user, so processes of other users are
        // refused before their cmdline is read.
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::getuid()) {
            return false;
        }
        auto cmdline = readFile(dir + "/cmdline");
        return cmdline && isUserManager(*cmdline);
    }

  private:
    // The service manager of the user's session: "…/systemd" started with "--user".
    static bool isUserManager(const std::string& cmdline) {
        bool first = true;
        bool systemd = false;
        bool user = false;
        size_t start = 0;
        // Arguments are split on NUL. For "/usr/lib/systemd/systemd\0--user\0" the first one's
        // last component is "systemd" and a later one is "--user", so the result is true. A
        // trailing NUL moves start to size() and ends the loop.
        while (start < cmdline.size()) {
            size_t end = cmdline.find('\0', start);
            if (end == std::string::npos) {
                end = cmdline.size();
            }
            std::string_view arg(cmdline.data() + start, end - start);
            if (first) {
                auto slash = arg.rfind('/');
                systemd = (slash == std::string_view::npos ? arg : arg.substr(slash + 1)) == "systemd";
                first = false;
            } else if (arg == "--user") {
                user = true;
            }
            start = end + 1;
        }
        return systemd && user;
    }

    std::string root_;
};

} // namespace

std::shared_ptr<const Reaper> makeLinuxReaper(std::string procRoot) {
    return std::make_shared<LinuxReaper>(std::move(procRoot));
}

Slot<const Reaper>& reaperSlot() {
    static auto& slot = *new Slot<const Reaper>([] { return makeLinuxReaper(); });
    return slot;
}

} // namespace welmo::platform
