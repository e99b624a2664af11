#include "platform/FileManager.hpp"

#include "platform/Spawn.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace welmo::platform {

namespace {

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
    for (auto& c : scheme) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return scheme;
}

// Silent, in a session of its own, reaped by a thread of its own: the opener may stay as long as
// the window it opened.
bool startDetached(const std::vector<std::string>& arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    SpawnAttributes attributes(POSIX_SPAWN_SETSID);
    auto argv = spawnStrings(arguments);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, arguments[0].c_str(), &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return false;
    }
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

class LinuxFileManager final : public FileManager {
  public:
    explicit LinuxFileManager(std::string xdgOpen) : xdgOpen_(std::move(xdgOpen)) {}

    bool reveal(const std::string& path) const override {
        // Only an absolute path: the argument can then never read as one of the opener's options.
        if (path.empty() || path.front() != '/' || ::access(xdgOpen_.c_str(), X_OK) != 0) {
            return false;
        }
        return startDetached({xdgOpen_, folderOf(path)});
    }

    bool canOpen(const std::string& url) const override {
        auto scheme = schemeOf(url);
        return (scheme == "file" || scheme == "http" || scheme == "https") &&
               ::access(xdgOpen_.c_str(), X_OK) == 0;
    }

    bool open(const std::string& url) const override {
        return canOpen(url) && startDetached({xdgOpen_, url});
    }

  private:
    std::string xdgOpen_;
};

} // namespace

std::string fileURL(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::shared_ptr<const FileManager> makeLinuxFileManager(std::string xdgOpen) {
    return std::make_shared<LinuxFileManager>(std::move(xdgOpen));
}

Slot<const FileManager>& fileManagerSlot() {
    static auto& slot = *new Slot<const FileManager>([] { return makeLinuxFileManager(); });
    return slot;
}

} // namespace welmo::platform
