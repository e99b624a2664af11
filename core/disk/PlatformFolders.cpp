/*
 * Translates the macOS home paths used by the engine's tables into the folders this platform
 * actually uses. kMappings pairs a prefix below home with one of four folder kinds, and
 * platformFolder resolves that kind. When home is the Folders service's own home, the service
 * answers; under any other home, the XDG defaults do. platformFolders expands "~", applies the
 * first prefix that matches on a whole path component, and then adds the written path unless it is
 * already listed. userFolders and isPlatformLogs make the same service-or-defaults choice.
 */
#include "core/disk/PlatformFolders.hpp"

#include "platform/Folders.hpp"

#include <algorithm>
#include <string_view>

namespace welmo::DiskUsage {

namespace {

enum class Mapped { caches, support, logs, trash };

struct Mapping {
    std::string_view written; // below the home folder
    Mapped to;
};

constexpr Mapping kMappings[] = {
    {"/Library/Caches", Mapped::caches},
    {"/.cache", Mapped::caches},
    {"/Library/Application Support", Mapped::support},
    {"/Library/Logs", Mapped::logs},
    {"/.Trash", Mapped::trash},
};

std::string platformFolder(Mapped m, const std::string& home) {
    auto folders = platform::folders();
    if (folders->home() == home) {
        switch (m) {
        case Mapped::caches:
            return folders->caches();
        case Mapped::support:
            return folders->applicationSupport();
        case Mapped::logs:
            return folders->logs();
        case Mapped::trash:
            return folders->trash();
        }
    }
    // Reached when `home` is not the service's home; these defaults match the ones userFolders
    // returns.
    switch (m) {
    case Mapped::caches:
        return home + "/.cache";
    case Mapped::support:
        return home + "/.local/share";
    case Mapped::logs:
        return home + "/.local/state";
    case Mapped::trash:
        return home + "/.local/share/Trash";
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

std::string expanded(const std::string& path, const std::string& home) {
    return !path.empty() && path.front() == '~' ? home + path.substr(1) : path;
}

} // namespace

UserFolders userFolders(const std::string& home) {
    auto folders = platform::folders();
    if (folders->home() == home) {
        return {folders->configuration(), folders->caches(), folders->applicationSupport(), folders->logs(),
                folders->trash()};
    }
    return {home + "/.config", home + "/.cache", home + "/.local/share", home + "/.local/state",
            home + "/.local/share/Trash"};
}

std::vector<std::string> platformFolders(const std::string& path, const std::string& home) {
    std::string written = expanded(path, home);
    std::vector<std::string> out;
    // Only paths that begin with `home` are mapped; any other path comes back alone, as written.
    if (written.compare(0, home.size(), home) == 0) {
        std::string_view rest = std::string_view(written).substr(home.size());
        for (const auto& m : kMappings) {
            // The prefix must end at a component boundary, so "/Library/CachesOld" does not match
            // "/Library/Caches". For example, home "/h" and path "~/Library/Caches/pip" give the
            // platform's caches folder + "/pip", then "/h/Library/Caches/pip".
            if (rest.substr(0, m.written.size()) == m.written &&
                (rest.size() == m.written.size() || rest[m.written.size()] == '/')) {
                out.push_back(platformFolder(m.to, home) + std::string(rest.substr(m.written.size())));
                break;
            }
        }
    }
    // Under the defaults, "~/.cache/x" maps to itself, so it is listed once.
    if (std::find(out.begin(), out.end(), written) == out.end()) {
        out.push_back(written);
    }
    return out;
}

bool isPlatformLogs(const std::string& folder, const std::string& home) {
    // This is false wherever the platform's logs folder is the macOS path itself.
    return folder == platformFolder(Mapped::logs, home) && folder != home + "/Library/Logs";
}

} // namespace welmo::DiskUsage
