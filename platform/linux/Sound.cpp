/*
 * Plays a named alert sound as a freedesktop sound-theme event. It tries canberra-gtk-play first,
 * then the theme's file through paplay or pw-play, and last the terminal bell. Programs are found
 * along PATH, and theme files along XDG_DATA_DIRS, each with a default when unset.
 */
#include "platform/Sound.hpp"

#include "platform/Spawn.hpp"

#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace welmo::platform {

// Only "Tink" and "Funk" have their own events; every other name plays "bell".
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

// Empty entries are dropped. The loop runs to start == size so the last piece counts; "a::b:"
// gives a and b.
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
        // The first executable match in PATH order wins.
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

// The theme's file of an event: the freedesktop theme, the one every desktop installs.
std::optional<std::string> themeFile(const std::string& event) {
    for (const auto& folder : splitColons(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) {
        // Folder order comes first; within a folder, .oga beats .ogg beats .wav.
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

class LinuxSound final : public Sound {
  public:
    void play(const std::string& name) const override {
        std::string event = soundThemeEvent(name);
        if (auto canberra = program("canberra-gtk-play")) {
            // Success means only that the player started. A failed start falls through to the next
            // way.
            if (spawnDetached({*canberra, "-i", event})) {
                return;
            }
        }
        if (auto file = themeFile(event)) {
            for (const char* player : {"paplay", "pw-play"}) {
                if (auto path = program(player); path && spawnDetached({*path, *file})) {
                    return;
                }
            }
        }
        beep();
    }

    void beep() const override {
        // A terminal's bell; an application without one stays silent.
        if (::isatty(STDERR_FILENO)) {
            // The write's result is deliberately ignored; there is nothing to do if the bell
            // fails.
            [[maybe_unused]] auto n = ::write(STDERR_FILENO, "\a", 1);
        }
    }
};

} // namespace

std::shared_ptr<const Sound> makeLinuxSound() {
    return std::make_shared<LinuxSound>();
}

Slot<const Sound>& soundSlot() {
    // Never destroyed, so it stays usable during static destruction.
    static auto& slot = *new Slot<const Sound>([] { return makeLinuxSound(); });
    return slot;
}

} // namespace welmo::platform
