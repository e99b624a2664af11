/*
 * Finds what a removed program left behind in the home and keeps only paths that pass a path
 * guard. findLeftovers gathers finds into a map keyed by path. It searches the Library folders by
 * bundle identifier, then application groups, then Library folders by name, then the XDG roots by
 * identifier and name, and finally the program's desktop entry. Each search skips names and
 * identifiers that other listed programs hold, and a final pass drops anything that holds or lies
 * in another program or fails isSafeLeftover. The kept finds are sorted and, when asked, measured;
 * the group source is process-wide state behind a mutex.
 */
#include "core/apps/LeftoverSearch.hpp"

#include "core/apps/InstalledPrograms.hpp"
#include "core/common/PropertyList.hpp"
#include "platform/DesktopEntries.hpp"
#include "platform/Files.hpp"
#include "platform/Folders.hpp"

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

// Guards gGroups, which setAppGroupsSource writes and appGroups copies, possibly from different
// threads.
std::mutex gGroupsMutex;
AppGroupsSource gGroups;

bool exists(const std::string& path) {
    struct stat st {};
    // lstat, not stat, so the link itself is checked: a dangling symbolic link still counts as
    // present.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string lowered(const std::string& text) {
    std::string out;
    // The root locale makes the result independent of the user's locale, so name comparisons
    // ignore case the same way everywhere.
    return icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
}

size_t characters(const std::string& text) {
    // Counts code points, not bytes, so the three-character minimum for names counts a multibyte
    // letter once.
    return size_t(icu::UnicodeString::fromUTF8(text).countChar32());
}

// The entry belongs to `id`: its stem is the identifier or begins with it and a dot.
bool claims(const std::string& stem, const std::string& id) {
    // For id "com.a.b": "com.a.b" and "com.a.b.helper" match, "com.a.bc" does not, because a dot
    // must follow the identifier.
    return stem == id || stem.starts_with(id + ".");
}

// The XDG folder roots of `home` with the entries in them that many programs share.
struct XdgRoot {
    std::string path;
    std::vector<std::string> shared;
};

// Built anew on each call; ~/.var/app is always the last root, which the name search in
// findLeftovers relies on when it skips the last entry.
std::vector<XdgRoot> xdgRoots(const std::string& home) {
    auto folders = platform::folders();
    // The platform's answers are used only when they describe this very home; for any other home
    // the fixed fallbacks below it apply.
    const bool own = folders && folders->home() == home;
    // Only a folder strictly inside the home: an XDG variable naming the home itself, a folder
    // above it or one others share (/tmp) would let every file there pass for a program's.
    auto pick = [&](const std::string& answer, const char* fallback) {
        // Requiring standardizedPath(answer) == answer means an answer with "..", "." or a
        // trailing slash falls back to the default.
        bool inside = answer.starts_with(home + "/") && standardizedPath(answer, home) == answer;
        return own && inside ? answer : home + fallback;
    };
    return {
        {pick(own ? folders->configuration() : "", "/.config"),
         {"autostart", "systemd", "environment.d", "dconf", "fontconfig", "gtk-2.0", "gtk-3.0", "gtk-4.0",
          "menus", "mimeapps.list", "user-dirs.dirs", "user-dirs.locale", "xdg-desktop-portal", "pulse",
          "kdeglobals", "Trolltech.conf", "QtProject.conf", "session"}},
        {pick(own ? folders->caches() : "", "/.cache"),
         {"fontconfig", "thumbnails", "mesa_shader_cache", "icon-cache.kcache", "flatpak", "sessions"}},
        {pick(own ? folders->applicationSupport() : "", "/.local/share"),
         {"applications", "icons", "mime", "fonts", "themes", "sounds", "Trash", "flatpak", "containers",
          "docker", "keyrings", "recently-used.xbel", "desktop-directories", "systemd", "xdg-desktop-portal",
          "backgrounds", "gvfs-metadata"}},
        {pick(own ? folders->logs() : "", "/.local/state"), {"systemd", "wireplumber"}},
        {home + "/.var/app", {}},
    };
}

// Dot folders of the home that are the desktop's or the system's, never one program's.
bool sharedDotFolder(const std::string& name) {
    static const std::set<std::string> names{
        ".local", ".config", ".cache", ".var",  ".ssh", ".gnupg",   ".pki",    ".themes",      ".icons",
        ".fonts", ".Trash",  ".dbus",  ".gvfs", ".nv",  ".profile", ".bashrc", ".bash_history"};
    return names.contains(name);
}

std::string relativeName(const std::string& path, const std::string& home) {
    // For home "/h", "/h/.config/x" becomes "~/.config/x"; "/h" itself and paths outside stay
    // unchanged.
    return path.starts_with(home + "/") ? "~" + path.substr(home.size()) : path;
}

bool isWithinPath(const std::string& path, const std::string& folder) {
    // The added slash keeps "/a/bc" from counting as inside "/a/b".
    return path == folder || path.starts_with(folder + "/");
}

// A desktop-file id without its ".desktop".
std::string idStem(std::string id) {
    if (id.ends_with(".desktop")) {
        // 8 is the length of ".desktop".
        id.erase(id.size() - 8);
    }
    return id;
}

// The program's own file name without an extension, a version or an ".AppImage" ending.
std::string programStem(const std::string& path) {
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
    std::string name = path.substr(path.rfind('/') + 1);
    for (const char* end : {".AppImage", ".appimage", ".app"}) {
        if (name.ends_with(end)) {
            name.erase(name.size() - std::string_view(end).size());
        }
    }
    // "Tool-1.2.3-x86_64": the name is what comes before the version.
    for (size_t i = 0; i + 1 < name.size(); ++i) {
        // Cuts at the first '-' or '_' followed by a digit; "Tool_v2" stays whole because 'v' is
        // no digit.
        if ((name[i] == '-' || name[i] == '_') && name[i + 1] >= '0' && name[i + 1] <= '9') {
            name.erase(i);
            break;
        }
    }
    return name;
}

} // namespace

const std::vector<std::string>& leftoverFolders() {
    // This order is the order in which findLeftovers scans the Library by identifier.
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
    // The only Library folders also searched under the program's plain name.
    static const std::vector<std::string> folders{"Application Support", "Caches", "Logs"};
    return folders;
}

const std::vector<std::string>& leftoverSuffixes() {
    // Each ending is tried in turn, so "com.a.b.plist" compares as "com.a.b".
    static const std::vector<std::string> suffixes{".plist", ".savedState", ".binarycookies"};
    return suffixes;
}

const std::vector<std::string>& unmeasuredFolders() {
    // Finds in these folders are still listed, only without a size.
    static const std::vector<std::string> folders{"Containers", "Group Containers"};
    return folders;
}

std::vector<std::string> appGroups(const std::string& bundlePath) {
    AppGroupsSource source;
    {
        std::lock_guard lock(gGroupsMutex);
        // The source is copied under the lock and called outside it, so a slow source never holds
        // the mutex and a concurrent replacement cannot destroy it mid-call.
        source = gGroups;
    }
    // With no source set, every bundle has no groups.
    return source ? source(bundlePath) : std::vector<std::string>{};
}

void setAppGroupsSource(AppGroupsSource source) {
    std::lock_guard lock(gGroupsMutex);
    gGroups = std::move(source);
}

std::optional<std::string> bundleName(const std::string& bundlePath) {
    auto plist = readPropertyList(bundlePath + "/Contents/Info.plist");
    // An unreadable Info.plist and a missing or non-text key both give nothing.
    return plist ? plist->stringFor("CFBundleName") : std::nullopt;
}

std::string standardizedPath(const std::string& path, const std::string& home) {
    std::string text = path;
    // Only a leading "~" or "~/" is expanded; "~user" stays as written.
    if (text == "~" || text.starts_with("~/")) {
        text = home + text.substr(1);
    }
    if (text.empty()) {
        return text;
    }
    // Purely lexical: "/h/a/../b" becomes "/h/b" even if "a" is a link; resolvedPath in the guard
    // catches that case.
    std::string normal = std::filesystem::path(text).lexically_normal().string();
    // lexically_normal keeps a trailing slash ("/h/a/" stays so); it is dropped here, while "/"
    // alone is kept.
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    return normal;
}

std::optional<std::string> resolvedPath(const std::string& path) {
    char buffer[PATH_MAX];
    // realpath needs the path to exist, so a missing path or a broken link gives nothing.
    if (::realpath(path.c_str(), buffer) == nullptr) {
        return std::nullopt;
    }
    return std::string(buffer);
}

namespace {

// Inside one of the XDG folders (or ~/.var/app), below an entry no other program shares; or a dot
// folder of the home that is no XDG folder, nor holds one.
bool inProgramFolder(const std::string& standard, const std::string& home) {
    auto roots = xdgRoots(home);
    for (const auto& root : roots) {
        if (isWithinPath(root.path, standard)) {
            return false; // a root itself, or a folder that holds one
        }
    }
    for (const auto& root : roots) {
        // Only the first component below the root is checked: "~/.config/foo/x" passes,
        // "~/.config/autostart/x" does not.
        if (standard.starts_with(root.path + "/")) {
            std::string rest = standard.substr(root.path.size() + 1);
            std::string first = rest.substr(0, rest.find('/'));
            return !first.empty() &&
                   std::find(root.shared.begin(), root.shared.end(), first) == root.shared.end();
        }
    }
    // Reached only when no root contains the path; "~/.foo/x" passes through ".foo", while
    // "~/.ssh/x" and a bare "." fail.
    if (standard.starts_with(home + "/.")) {
        std::string rest = standard.substr(home.size() + 1);
        std::string first = rest.substr(0, rest.find('/'));
        return first.size() > 1 && first != ".." && !sharedDotFolder(first);
    }
    return false;
}

} // namespace

bool isSafeLeftover(const std::string& path, const std::string& home) {
    // Every check runs on the standardized spelling, so "~/Library/../.ssh" is judged as
    // "/h/.ssh".
    std::string standard = standardizedPath(path, home);
    std::string prefix = home + "/Library/";
    // A desktop entry in an "applications" folder of the home launches a program of the owner's.
    bool entry = standard.starts_with(home + "/") && standard.ends_with(".desktop") &&
                 standard.substr(0, standard.rfind('/')).ends_with("/applications");
    // Strictly below: "/h/Library/" itself fails the length test and "/h/Library" the prefix.
    bool library = standard.starts_with(prefix) && standard.size() > prefix.size();
    // An empty or root home would make every absolute path look as if it lay inside it, so such a
    // home refuses everything.
    if (home.empty() || home == "/" || (!library && !entry && !inProgramFolder(standard, home))) {
        return false;
    }
    auto resolved = resolvedPath(standard);
    // The resolved path must equal the standardized one, so a symbolic link anywhere in the path,
    // or a path that does not exist, is refused.
    return resolved && *resolved == standard;
}

std::vector<Leftover> findLeftovers(const App& app, const std::vector<App>& apps, bool measure,
                                    const std::string& home, double sizeLimit) {
    const std::string library = home + "/Library";
    // Keyed by path so a path found twice appears once; record overwrites an earlier find, and the
    // name searches check contains first so they never do.
    std::map<std::string, Leftover> found;
    auto record = [&](const std::string& path, const std::string& folder, bool byName) {
        found[path] = Leftover{path, folder, std::nullopt, byName};
    };

    std::vector<std::string> others;
    for (const auto& a : apps) {
        // When the app has no identifier, every listed identifier counts as another's.
        if (a.bundleID && (!app.bundleID || *a.bundleID != *app.bundleID)) {
            others.push_back(*a.bundleID);
        }
    }

    // An empty identifier would make claims accept every entry that begins with a dot, so the
    // identifier searches are skipped then.
    if (app.bundleID && !app.bundleID->empty()) {
        const std::string& id = *app.bundleID;
        for (const auto& folder : leftoverFolders()) {
            std::string dir = library + "/" + folder;
            // A missing or unreadable folder counts as empty.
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
                    // For app "com.a" and another "com.a.pro", the entry "com.a.pro.plist" is left
                    // to "com.a.pro"; a shorter or equal identifier never blocks.
                    return other.size() > id.size() && claims(stem, other);
                });
                if (!another) {
                    record(dir + "/" + entry, folder, false);
                }
            }
        }
        // A group that any other listed program claims is never offered, even when this app claims
        // it too.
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
    // The shown name is a direct find; the Info.plist name is marked byName. A missing bundle name
    // becomes "" and is dropped by the length test.
    const std::pair<std::string, bool> candidates[] = {{app.name, false},
                                                       {bundleName(app.path).value_or(""), true}};
    for (const auto& [candidate, byName] : candidates) {
        // Names under three characters, or equal ignoring case to another program's name, would
        // too easily match another's folder.
        if (characters(candidate) < 3 || otherNames.contains(lowered(candidate))) {
            continue;
        }
        for (const auto& folder : nameFolders()) {
            std::string path = library + "/" + folder + "/" + candidate;
            // An identifier find of the same path keeps its byName false.
            if (!found.contains(path) && exists(path)) {
                record(path, folder, byName);
            }
        }
    }

    // Where Linux programs keep their files: the XDG folders and ~/.var/app by identifier, the XDG
    // folders and a dot folder of the home by name.
    const auto roots = xdgRoots(home);
    // idStem drops ".desktop", so "org.x.Y.desktop" searches for "org.x.Y"; an identifier that is
    // only ".desktop" is skipped.
    if (app.bundleID && !idStem(*app.bundleID).empty()) {
        const std::string id = idStem(*app.bundleID);
        std::vector<std::string> otherIds;
        for (const auto& other : others) {
            otherIds.push_back(idStem(other));
        }
        for (const auto& root : roots) {
            for (const auto& entry :
                 platform::folderEntries(root.path).value_or(std::vector<std::string>{})) {
                if (!claims(entry, id)) {
                    continue;
                }
                bool another = std::any_of(otherIds.begin(), otherIds.end(), [&](const std::string& other) {
                    return other.size() > id.size() && claims(entry, other);
                });
                if (!another) {
                    // The folder label is the root in "~" form, e.g. "~/.config".
                    record(root.path + "/" + entry, relativeName(root.path, home), false);
                }
            }
        }
    }
    {
        // Other programs' file stems and identifier stems are taken as well, so a name search
        // never lands on a folder that one of them names.
        std::set<std::string> takenNames = otherNames;
        for (const auto& a : apps) {
            if (a.path != app.path) {
                takenNames.insert(lowered(programStem(a.path)));
                if (a.bundleID) {
                    takenNames.insert(lowered(idStem(*a.bundleID)));
                }
            }
        }
        // The program's own name as shown is a find of its own; other spellings are for the owner
        // to check.
        const std::pair<std::string, bool> names[] = {{app.name, false},
                                                      {lowered(app.name), true},
                                                      {programStem(app.path), true},
                                                      {lowered(programStem(app.path)), true}};
        for (const auto& [candidate, byName] : names) {
            // A slash would reach below a folder's own entry and a leading dot would build names
            // like "~/..x"; the taken test ignores case.
            if (characters(candidate) < 3 || candidate.find('/') != std::string::npos ||
                candidate.front() == '.' || takenNames.contains(lowered(candidate))) {
                continue;
            }
            std::vector<std::pair<std::string, std::string>> places;
            for (size_t i = 0; i + 1 < roots.size(); ++i) { // ~/.var/app goes by identifier only
                places.emplace_back(roots[i].path + "/" + candidate, relativeName(roots[i].path, home));
            }
            // The dot folder of the home: for the name "Tool", "~/.Tool".
            places.emplace_back(home + "/." + candidate, "~");
            for (const auto& [place, folder] : places) {
                if (!found.contains(place) && exists(place)) {
                    record(place, folder, byName);
                }
            }
        }
    }

    // The desktop entry that launches a desktop application; only the owner's own passes the guard.
    if (auto entries = platform::desktopEntries()) {
        if (auto desktop = entries->application(app.path); desktop && !desktop->entryFile.empty()) {
            // Recorded under the label "applications" whatever folder holds the file.
            record(desktop->entryFile, "applications", false);
        }
    }

    // Never what holds, or lies in, another installed program.
    std::vector<std::string> otherPrograms;
    for (const auto& a : apps) {
        if (a.path != app.path) {
            otherPrograms.push_back(a.path);
        }
    }
    if (auto entries = platform::desktopEntries()) {
        for (const auto& desktop : entries->applications()) {
            // Every desktop application's path except this app's is added, whether or not it is in
            // `apps`.
            if (desktop && desktop->path != app.path) {
                otherPrograms.push_back(desktop->path);
            }
        }
    }
    auto another = [&](const std::string& path) {
        return std::any_of(otherPrograms.begin(), otherPrograms.end(), [&](const std::string& other) {
            // Both directions count: a find that holds another program or lies inside one is
            // dropped, and so is an equal path.
            return isWithinPath(other, path) || isWithinPath(path, other);
        });
    };

    std::vector<Leftover> kept;
    for (auto& [path, leftover] : found) {
        if (isSafeLeftover(path, home) && !another(path)) {
            kept.push_back(std::move(leftover));
        }
    }
    sortLeftovers(kept);
    if (measure) {
        std::vector<std::string> paths;
        // chosen holds indices into paths; skipped items stay in paths so the sizes line up with
        // kept by index.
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
            // Items outside chosen take whatever measurePaths gives for them.
            kept[i].bytes = sizes[i];
        }
    }
    return kept;
}

} // namespace welmo::Uninstall
