#include "core/apps/LeftoverSearch.hpp"

#include "core/apps/InstalledPrograms.hpp"
#include "core/common/PropertyList.hpp"
#include "platform/DesktopEntries.hpp"
#include "platform/Files.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace welmo::Uninstall {

namespace {

std::mutex gGroupsMutex;
AppGroupsSource gGroups;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string lowered(const std::string& text) {
    std::string out;
    return icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
}

size_t characters(const std::string& text) {
    return size_t(icu::UnicodeString::fromUTF8(text).countChar32());
}

// The entry belongs to `id`: its stem is the identifier or begins with it and a dot.
bool claims(const std::string& stem, const std::string& id) {
    return stem == id || stem.starts_with(id + ".");
}

} // namespace

const std::vector<std::string>& leftoverFolders() {
    static const std::vector<std::string> folders{"Application Support",
                                                  "Caches",
                                                  "Preferences",
                                                  "Preferences/ByHost",
                                                  "Saved Application State",
                                                  "HTTPStorages",
                                                  "WebKit",
                                                  "Cookies",
                                                  "Logs",
                                                  "LaunchAgents",
                                                  "Containers",
                                                  "Application Scripts"};
    return folders;
}

const std::vector<std::string>& nameFolders() {
    static const std::vector<std::string> folders{"Application Support", "Caches", "Logs"};
    return folders;
}

const std::vector<std::string>& leftoverSuffixes() {
    static const std::vector<std::string> suffixes{".plist", ".savedState", ".binarycookies"};
    return suffixes;
}

const std::vector<std::string>& unmeasuredFolders() {
    static const std::vector<std::string> folders{"Containers", "Group Containers"};
    return folders;
}

std::vector<std::string> appGroups(const std::string& bundlePath) {
    AppGroupsSource source;
    {
        std::lock_guard lock(gGroupsMutex);
        source = gGroups;
    }
    return source ? source(bundlePath) : std::vector<std::string>{};
}

void setAppGroupsSource(AppGroupsSource source) {
    std::lock_guard lock(gGroupsMutex);
    gGroups = std::move(source);
}

std::optional<std::string> bundleName(const std::string& bundlePath) {
    auto plist = readPropertyList(bundlePath + "/Contents/Info.plist");
    return plist ? plist->stringFor("CFBundleName") : std::nullopt;
}

std::string standardizedPath(const std::string& path, const std::string& home) {
    std::string text = path;
    if (text == "~" || text.starts_with("~/")) {
        text = home + text.substr(1);
    }
    if (text.empty()) {
        return text;
    }
    std::string normal = std::filesystem::path(text).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    return normal;
}

std::optional<std::string> resolvedPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) {
        return std::nullopt;
    }
    return std::string(buffer);
}

bool isSafeLeftover(const std::string& path, const std::string& home) {
    std::string standard = standardizedPath(path, home);
    std::string prefix = home + "/Library/";
    // A desktop entry in an "applications" folder of the home launches a program of the owner's.
    bool entry = standard.starts_with(home + "/") && standard.ends_with(".desktop") &&
                 standard.substr(0, standard.rfind('/')).ends_with("/applications");
    if (home.empty() || ((!standard.starts_with(prefix) || standard.size() <= prefix.size()) && !entry)) {
        return false;
    }
    auto resolved = resolvedPath(standard);
    return resolved && *resolved == standard;
}

std::vector<Leftover> findLeftovers(const App& app, const std::vector<App>& apps, bool measure,
                                    const std::string& home, double sizeLimit) {
    const std::string library = home + "/Library";
    std::map<std::string, Leftover> found;
    auto record = [&](const std::string& path, const std::string& folder, bool byName) {
        found[path] = Leftover{path, folder, std::nullopt, byName};
    };

    std::vector<std::string> others;
    for (const auto& a : apps) {
        if (a.bundleID && (!app.bundleID || *a.bundleID != *app.bundleID)) {
            others.push_back(*a.bundleID);
        }
    }

    if (app.bundleID && !app.bundleID->empty()) {
        const std::string& id = *app.bundleID;
        for (const auto& folder : leftoverFolders()) {
            std::string dir = library + "/" + folder;
            for (const auto& entry : platform::folderEntries(dir).value_or(std::vector<std::string>{})) {
                std::string stem = entry;
                for (const auto& suffix : leftoverSuffixes()) {
                    if (stem.ends_with(suffix)) {
                        stem.erase(stem.size() - suffix.size());
                    }
                }
                if (!claims(stem, id)) {
                    continue;
                }
                // A longer identifier that claims it names a more specific installed program.
                bool another = std::any_of(others.begin(), others.end(), [&](const std::string& other) {
                    return other.size() > id.size() && claims(stem, other);
                });
                if (!another) {
                    record(dir + "/" + entry, folder, false);
                }
            }
        }
        std::set<std::string> othersGroups;
        for (const auto& a : apps) {
            if (a.path != app.path) {
                for (auto& g : appGroups(a.path)) {
                    othersGroups.insert(std::move(g));
                }
            }
        }
        for (const auto& group : appGroups(app.path)) {
            std::string path = library + "/Group Containers/" + group;
            if (!othersGroups.contains(group) && exists(path)) {
                record(path, "Group Containers", false);
            }
        }
    }

    std::set<std::string> otherNames;
    for (const auto& a : apps) {
        if (a.path != app.path) {
            otherNames.insert(lowered(a.name));
        }
    }
    const std::pair<std::string, bool> candidates[] = {{app.name, false},
                                                       {bundleName(app.path).value_or(""), true}};
    for (const auto& [candidate, byName] : candidates) {
        if (characters(candidate) < 3 || otherNames.contains(lowered(candidate))) {
            continue;
        }
        for (const auto& folder : nameFolders()) {
            std::string path = library + "/" + folder + "/" + candidate;
            if (!found.contains(path) && exists(path)) {
                record(path, folder, byName);
            }
        }
    }

    // The desktop entry that launches a desktop application; only the owner's own passes the guard.
    if (auto entries = platform::desktopEntries()) {
        if (auto desktop = entries->application(app.path); desktop && !desktop->entryFile.empty()) {
            record(desktop->entryFile, "applications", false);
        }
    }

    std::vector<Leftover> kept;
    for (auto& [path, leftover] : found) {
        if (isSafeLeftover(path, home)) {
            kept.push_back(std::move(leftover));
        }
    }
    sortLeftovers(kept);
    if (measure) {
        std::vector<std::string> paths;
        std::vector<size_t> chosen;
        const auto& skip = unmeasuredFolders();
        for (size_t i = 0; i < kept.size(); ++i) {
            paths.push_back(kept[i].path);
            if (std::find(skip.begin(), skip.end(), kept[i].folder) == skip.end()) {
                chosen.push_back(i);
            }
        }
        auto sizes = measurePaths(paths, chosen, sizeLimit);
        for (size_t i = 0; i < kept.size(); ++i) {
            kept[i].bytes = sizes[i];
        }
    }
    return kept;
}

} // namespace welmo::Uninstall
