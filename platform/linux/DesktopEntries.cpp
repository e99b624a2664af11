#include "platform/DesktopEntries.hpp"

#include "platform/Files.hpp"
#include "platform/linux/DesktopEntryFiles.hpp"
#include "platform/linux/DesktopIcons.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace welmo::platform {

using namespace desktop_files;

namespace {

// A name is shown in rows, menus and tooltips: a line break, tab or other control character in it
// ("\\n" in the file, or written raw) would start a line of its own there, so each run of them
// and of spaces becomes one space.
std::string oneLine(const std::string& name) {
    std::string out;
    bool gap = false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == ' ') {
            gap = !out.empty();
            continue;
        }
        if (gap) {
            out += ' ';
            gap = false;
        }
        out += c;
    }
    return out;
}

constexpr size_t kLookupCacheLimit = 20001;
// How far the walk of one applications folder goes: a few levels of vendor folders, and no more
// folders or names than a real tree holds, whatever a package or a link left there.
constexpr int kFolderDepth = 4;
constexpr size_t kFoldersPerTree = 1000;
constexpr size_t kNamesPerTree = 50000;
constexpr auto kCheckEvery = std::chrono::seconds(1);

struct Stamp {
    std::string path;
    bool exists = false;
    int64_t modified = 0;
    ino_t inode = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const std::string& path) {
    Stamp s{path};
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        s.exists = true;
        s.modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        s.inode = st.st_ino;
    }
    return s;
}

// The kernel's word on the folders the stamps look at: each one that exists is watched for names
// that come, go or are written in it and for itself going; one that does not exist yet through its
// nearest existing parent, where it will be made. While nothing is heard, nothing a stamp looks at
// has moved. A watch that could not be set (the user's limit) leaves the stamps to decide.
class FolderWatch {
  public:
    enum class Heard { nothing, something, anEntryWritten };

    FolderWatch() = default;
    ~FolderWatch() { close(); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    void watch(const std::vector<Stamp>& stamps) {
        close();
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        complete_ = fd_ >= 0;
        constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        std::set<std::string> watched;
        for (const auto& stamp : stamps) {
            if (!complete_) {
                break;
            }
            std::string path = stamp.path;
            while (!stamp.exists && path.size() > 1 && !isFolderPath(path)) {
                const size_t slash = path.rfind('/');
                if (slash == std::string::npos) {
                    break;
                }
                path = path.substr(0, std::max<size_t>(slash, 1));
            }
            if (watched.insert(path).second && ::inotify_add_watch(fd_, path.c_str(), kMask) < 0) {
                complete_ = false;
            }
        }
    }

    // What came since the last look; `something` when the watch cannot tell.
    Heard heard() {
        if (fd_ < 0 || !complete_) {
            return Heard::something;
        }
        Heard heard = Heard::nothing;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                // An entry written in place leaves its folder's time alone; a lost queue may hold one.
                bool written = (e->mask & IN_Q_OVERFLOW) ||
                               ((e->mask & IN_CLOSE_WRITE) && e->len > 0 && endsWith(e->name, ".desktop"));
                heard = written ? Heard::anEntryWritten : std::max(heard, Heard::something);
            }
        }
        return heard;
    }

  private:
    static bool isFolderPath(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

    int fd_ = -1;
    bool complete_ = false;
};

// One entry as read: what it starts and how it shows.
struct Entry {
    std::string id;
    std::string file;
    std::string name;
    std::string icon;
    bool visible = true;
    size_t arguments = 0; // after the program: an entry that starts the program plainly names it best
    std::string appPath;
    std::string mainName;
    std::vector<std::string> programs;
};

class LinuxDesktopEntries final : public DesktopEntries {
  public:
    explicit LinuxDesktopEntries(DesktopSearch search)
        : search_(std::move(search)), themes_(search_.home, search_.dataFolders, search_.iconTheme) {}

    std::shared_ptr<const DesktopApp> applicationOf(const std::string& executable) const override {
        if (executable.empty() || executable.front() != '/') {
            return nullptr;
        }
        std::lock_guard lock(mutex_);
        refresh();
        if (auto it = lookups_.find(executable); it != lookups_.end()) {
            return it->second;
        }
        auto app = find(executable);
        if (!app) {
            // The process may name the program through a link; its file decides then.
            if (auto real = realFile(executable); real && *real != executable) {
                app = find(*real);
            }
        }
        if (lookups_.size() >= kLookupCacheLimit) {
            lookups_.clear();
        }
        lookups_.emplace(executable, app);
        return app;
    }

    std::shared_ptr<const DesktopApp> application(const std::string& path) const override {
        std::lock_guard lock(mutex_);
        refresh();
        auto it = byPath_.find(path);
        return it == byPath_.end() ? nullptr : it->second;
    }

    std::vector<std::shared_ptr<const DesktopApp>> applications() const override {
        std::lock_guard lock(mutex_);
        refresh();
        std::vector<std::shared_ptr<const DesktopApp>> all;
        all.reserve(byPath_.size());
        for (const auto& [path, app] : byPath_) {
            all.push_back(app);
        }
        return all;
    }

    std::optional<std::string> iconFile(const DesktopApp& app, int size) const override {
        if (app.icon.empty()) {
            return std::nullopt;
        }
        if (app.icon.front() == '/') {
            return isPictureFile(app.icon) ? std::optional(app.icon) : std::nullopt;
        }
        std::lock_guard lock(mutex_);
        std::string key = app.icon + "\n" + std::to_string(size);
        if (auto it = icons_.find(key); it != icons_.end()) {
            return it->second;
        }
        auto found = themes_.find(app.icon, size);
        icons_.emplace(key, found);
        return found;
    }

  private:
    // The entries again when a watched folder changed; looked at no more than once a second. The
    // stamps are compared only when the folder watch heard something, and once after each scan for
    // what changed before the watch was set.
    void refresh() const {
        auto now = std::chrono::steady_clock::now();
        if (scanned_ && now - checked_ < kCheckEvery) {
            return;
        }
        checked_ = now;
        if (scanned_) {
            const auto heard = watch_.heard();
            if (heard == FolderWatch::Heard::nothing && !checkStamps_) {
                return;
            }
            checkStamps_ = false;
            if (heard != FolderWatch::Heard::anEntryWritten &&
                std::all_of(stamps_.begin(), stamps_.end(),
                            [](const Stamp& s) { return stampOf(s.path) == s; })) {
                return;
            }
        }
        scan();
        scanned_ = true;
        watch_.watch(stamps_);
        checkStamps_ = true;
    }

    void scan() const {
        stamps_.clear();
        byPath_.clear();
        byProgram_.clear();
        folders_.clear();
        lookups_.clear();
        icons_.clear();
        themes_.clear();
        std::set<std::string> seenIDs;
        std::vector<Entry> entries;
        walked_.clear();
        for (const auto& data : search_.dataFolders) {
            stamps_.push_back(stampOf(data));
            Tree tree;
            tree.root = realFile(data + "/applications").value_or("");
            walk(data + "/applications", "", 0, tree, seenIDs, entries);
        }
        walked_.clear();
        // Entries naming the same application: a visible one, then the plainest start, then the
        // first in precedence order names it; every entry adds its programs.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.visible != b.visible) {
                return a.visible;
            }
            return a.arguments < b.arguments;
        });
        std::unordered_map<std::string, std::shared_ptr<DesktopApp>> apps;
        for (auto& e : entries) {
            auto& app = apps[e.appPath];
            if (!app) {
                app = std::make_shared<DesktopApp>();
                app->path = e.appPath;
                app->id = e.id;
                app->entryFile = e.file;
                app->name = e.name;
                app->icon = e.icon;
                app->mainName = e.mainName;
            }
            for (auto& p : e.programs) {
                if (std::find(app->programs.begin(), app->programs.end(), p) == app->programs.end()) {
                    app->programs.push_back(p);
                }
            }
        }
        for (auto& [path, app] : apps) {
            byPath_.emplace(path, app);
            // An application that is no program file of its own is an install folder.
            if (std::find(app->programs.begin(), app->programs.end(), app->path) == app->programs.end()) {
                folders_.emplace(path, app);
            }
            for (const auto& p : app->programs) {
                byProgram_.emplace(p, app);
            }
        }
    }

    // One applications folder's walk: where it is, links resolved, and what it has looked at.
    struct Tree {
        std::string root;
        size_t folders = 0;
        size_t names = 0;
    };

    void walk(const std::string& folder, const std::string& prefix, int depth, Tree& tree,
              std::set<std::string>& seenIDs, std::vector<Entry>& entries) const {
        if (++tree.folders > kFoldersPerTree) {
            return;
        }
        stamps_.push_back(stampOf(folder));
        // A link back up the tree would read every entry again under a longer id, the first of
        // which would then name the application.
        struct stat st;
        if (::stat(folder.c_str(), &st) != 0 || !walked_.emplace(st.st_dev, st.st_ino).second) {
            return;
        }
        auto names = folderEntries(folder);
        if (!names) {
            return;
        }
        std::sort(names->begin(), names->end());
        for (const auto& name : *names) {
            if (++tree.names > kNamesPerTree) {
                return;
            }
            std::string path = folder + "/" + name;
            if (endsWith(name, ".desktop")) {
                // The id is the path below "applications" with "/" as "-"; the first folder holding
                // an id decides it, a hidden (deleted) entry included.
                std::string id = prefix + name;
                if (seenIDs.insert(id).second) {
                    if (auto e = readEntry(path, id)) {
                        entries.push_back(std::move(*e));
                    }
                }
            } else if (depth < kFolderDepth && name[0] != '.' && isFolder(path) &&
                       staysInside(path, tree.root)) {
                walk(path, prefix + name + "-", depth + 1, tree, seenIDs, entries);
            }
        }
    }

    std::optional<Entry> readEntry(const std::string& file, const std::string& id) const {
        auto text = readRegularFile(file, kEntryLimit, kAnyOwner);
        if (!text) {
            return std::nullopt;
        }
        auto groups = readGroups(*text);
        auto group = groups.find("Desktop Entry");
        if (group == groups.end()) {
            return std::nullopt;
        }
        const Group& g = group->second;
        auto value = [&](std::string_view key) -> std::string {
            auto it = g.find(key);
            return it == g.end() ? std::string() : unescaped(it->second);
        };
        if (value("Type") != "Application" || isTrue(g, "Hidden")) {
            return std::nullopt;
        }
        Entry e;
        e.id = id;
        e.file = file;
        for (const auto& key : localeKeys("Name", search_.language)) {
            if (auto it = g.find(key); it != g.end()) {
                e.name = oneLine(unescaped(it->second));
                break;
            }
        }
        if (e.name.empty()) {
            return std::nullopt;
        }
        e.icon = value("Icon");
        e.visible = !isTrue(g, "NoDisplay");
        auto args = desktop::execArguments(value("Exec"));
        std::optional<std::string> started = args ? desktop::startedProgram(*args) : std::nullopt;
        if (args) {
            e.arguments = args->size();
        }
        for (const auto& program : {started, std::optional(value("TryExec"))}) {
            if (program && !program->empty()) {
                addProgram(e, *program);
            }
        }
        if (e.appPath.empty()) {
            return std::nullopt;
        }
        return e;
    }

    // The program as the desktop would start it: found through PATH, links followed.
    void addProgram(Entry& e, const std::string& program) const {
        std::string started;
        if (program.find('/') != std::string::npos) {
            if (program.front() != '/') {
                return;
            }
            started = program;
        } else {
            for (const auto& folder : search_.programFolders) {
                if (isExecutableFile(folder + "/" + program)) {
                    started = folder + "/" + program;
                    break;
                }
            }
        }
        if (started.empty() || desktop::isLauncher(fileName(started))) {
            return;
        }
        // A snap runs from its revision folder; /snap/bin holds only the snap tool's links.
        if (startsWith(started, "/snap/bin/")) {
            std::string command(fileName(started));
            std::string snap = command.substr(0, command.find('.'));
            if (snap.empty() || !e.appPath.empty()) {
                return;
            }
            e.appPath = "/snap/" + snap;
            auto dot = command.find('.');
            e.mainName = dot == std::string::npos ? snap : command.substr(dot + 1);
            return;
        }
        auto real = realFile(started);
        if (!real || !isExecutableFile(*real) || desktop::isLauncher(fileName(*real))) {
            return;
        }
        std::string app = desktop::applicationPathFor(*real, search_.home);
        // The Exec program names the application; TryExec only adds a program of the same one.
        if (e.appPath.empty()) {
            e.appPath = app;
        } else if (e.appPath != app) {
            return;
        }
        for (const auto& p : {started, *real}) {
            if (std::find(e.programs.begin(), e.programs.end(), p) == e.programs.end()) {
                e.programs.push_back(p);
            }
        }
    }

    std::shared_ptr<const DesktopApp> find(const std::string& executable) const {
        // The outermost install folder around the executable, as for nested bundles.
        for (size_t slash = executable.find('/', 1); slash != std::string::npos;
             slash = executable.find('/', slash + 1)) {
            if (auto it = folders_.find(executable.substr(0, slash)); it != folders_.end()) {
                return it->second;
            }
        }
        auto it = byProgram_.find(executable);
        return it == byProgram_.end() ? nullptr : it->second;
    }

    DesktopSearch search_;
    mutable std::mutex mutex_;
    mutable bool scanned_ = false;
    mutable std::chrono::steady_clock::time_point checked_;
    mutable std::vector<Stamp> stamps_;
    mutable FolderWatch watch_;
    mutable bool checkStamps_ = false;
    mutable std::set<std::pair<dev_t, ino_t>> walked_;
    mutable std::unordered_map<std::string, std::shared_ptr<const DesktopApp>> byPath_;
    mutable std::unordered_map<std::string, std::shared_ptr<const DesktopApp>> byProgram_;
    mutable std::unordered_map<std::string, std::shared_ptr<const DesktopApp>> folders_;
    mutable std::unordered_map<std::string, std::shared_ptr<const DesktopApp>> lookups_;
    mutable std::unordered_map<std::string, std::optional<std::string>> icons_;
    mutable IconThemes themes_;
};

std::string envText(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string absoluteFolder(std::string p) {
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    return !p.empty() && p.front() == '/' ? p : std::string();
}

} // namespace

DesktopSearch DesktopSearch::fromEnvironment() {
    DesktopSearch s;
    s.home = absoluteFolder(envText("HOME"));
    std::string dataHome = absoluteFolder(envText("XDG_DATA_HOME"));
    if (dataHome.empty() && !s.home.empty()) {
        dataHome = s.home + "/.local/share";
    }
    auto add = [&](const std::string& folder) {
        if (!folder.empty() &&
            std::find(s.dataFolders.begin(), s.dataFolders.end(), folder) == s.dataFolders.end()) {
            s.dataFolders.push_back(folder);
        }
    };
    add(dataHome);
    std::string dirs = envText("XDG_DATA_DIRS");
    if (dirs.empty()) {
        dirs = "/usr/local/share:/usr/share";
    }
    for (const auto& d : split(dirs, ':')) {
        add(absoluteFolder(d));
    }
    // Flatpak and Snap export their entries here; a session that did not add them still has them.
    if (!dataHome.empty()) {
        add(dataHome + "/flatpak/exports/share");
    }
    add("/var/lib/flatpak/exports/share");
    add("/var/lib/snapd/desktop");

    std::string path = envText("PATH");
    if (path.empty()) {
        path = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    }
    for (const auto& p : split(path, ':')) {
        if (auto folder = absoluteFolder(p); !folder.empty()) {
            s.programFolders.push_back(folder);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto v = envText(name); !v.empty()) {
            s.language = v;
            break;
        }
    }
    std::string config = absoluteFolder(envText("XDG_CONFIG_HOME"));
    if (config.empty() && !s.home.empty()) {
        config = s.home + "/.config";
    }
    if (!config.empty()) {
        s.iconTheme = configuredIconTheme(config);
    }
    return s;
}

std::shared_ptr<const DesktopEntries> makeLinuxDesktopEntries(DesktopSearch search) {
    return std::make_shared<LinuxDesktopEntries>(std::move(search));
}

Slot<const DesktopEntries>& desktopEntriesSlot() {
    static auto& slot = *new Slot<const DesktopEntries>(
        [] { return makeLinuxDesktopEntries(DesktopSearch::fromEnvironment()); });
    return slot;
}

} // namespace welmo::platform
