#include "platform/Sound.hpp"

#include "platform/Spawn.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace welmo::platform {

std::string soundThemeEvent(const std::string& name) {
    if (name == "Tink") {
        return "message-new-instant";
    }
    if (name == "Funk") {
        return "dialog-warning";
    }
    return "bell";
}

namespace {

std::vector<std::string> splitColons(const char* text, const char* fallback) {
    std::string all = text && *text ? text : fallback;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        if (end > start) {
            parts.push_back(all.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

std::optional<std::string> program(const std::string& name) {
    for (const auto& folder : splitColons(std::getenv("PATH"), "/usr/local/bin:/usr/bin:/bin")) {
        std::string path = folder + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

// The theme's file of an event: the freedesktop theme, the one every desktop installs.
std::optional<std::string> themeFile(const std::string& event) {
    for (const auto& folder : splitColons(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) {
        for (const char* extension : {".oga", ".ogg", ".wav"}) {
            std::string path = folder + "/sounds/freedesktop/stereo/" + event + extension;
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                return path;
            }
        }
    }
    return std::nullopt;
}

// Started in a session of its own, silent, and reaped by a thread of its own.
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

class LinuxSound final : public Sound {
  public:
    void play(const std::string& name) const override {
        std::string event = soundThemeEvent(name);
        if (auto canberra = program("canberra-gtk-play")) {
            if (startDetached({*canberra, "-i", event})) {
                return;
            }
        }
        if (auto file = themeFile(event)) {
            for (const char* player : {"paplay", "pw-play"}) {
                if (auto path = program(player); path && startDetached({*path, *file})) {
                    return;
                }
            }
        }
        beep();
    }

    void beep() const override {
        // A terminal's bell; an application without one stays silent.
        if (::isatty(STDERR_FILENO)) {
            [[maybe_unused]] auto n = ::write(STDERR_FILENO, "\a", 1);
        }
    }
};

} // namespace

std::shared_ptr<const Sound> makeLinuxSound() {
    return std::make_shared<LinuxSound>();
}

Slot<const Sound>& soundSlot() {
    static auto& slot = *new Slot<const Sound>([] { return makeLinuxSound(); });
    return slot;
}

} // namespace welmo::platform
