#include "platform/DesktopEntries.hpp"

#include "platform/Files.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <unordered_map>

namespace welmo::platform {

namespace {

constexpr size_t kEntryLimit = 256 * 1024;
constexpr size_t kLookupCacheLimit = 20001;
// How far the walk of one applications folder goes: a few levels of vendor folders, and no more
// folders or names than a real tree holds, whatever a package or a link left there.
constexpr int kFolderDepth = 4;
constexpr size_t kFoldersPerTree = 1000;
constexpr size_t kNamesPerTree = 50000;
constexpr auto kCheckEvery = std::chrono::seconds(1);
// Entries, themes and settings belong to the system or to packages as often as to the user.
const OpenRules kAnyOwner{.owner = std::nullopt, .followLink = true};

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view fileName(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) {
        return {};
    }
    return std::string(s.substr(b, s.find_last_not_of(" \t\r") - b + 1));
}

std::vector<std::string> split(std::string_view s, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(separator, start);
        if (end == std::string_view::npos) {
            end = s.size();
        }
        if (auto piece = trim(s.substr(start, end - start)); !piece.empty()) {
            out.push_back(std::move(piece));
        }
        start = end + 1;
    }
    return out;
}

// A desktop-entry string: \s \n \t \r \\ undone.
std::string unescaped(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        switch (char c = s[++i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += '\\';
            out += c;
        }
    }
    return out;
}

// The keys of one group of an ini-like file (desktop entries, icon theme indexes), as written.
using Group = std::map<std::string, std::string, std::less<>>;

std::map<std::string, Group, std::less<>> readGroups(std::string_view text) {
    std::map<std::string, Group, std::less<>> groups;
    Group* current = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            // A group named twice is malformed; the first one counts.
            auto [it, fresh] = groups.try_emplace(line.substr(1, line.size() - 2));
            current = fresh ? &it->second : nullptr;
            continue;
        }
        auto equals = line.find('=');
        if (!current || equals == std::string::npos) {
            continue;
        }
        current->try_emplace(trim(std::string_view(line).substr(0, equals)),
                             trim(std::string_view(line).substr(equals + 1)));
    }
    return groups;
}

bool isTrue(const Group& g, std::string_view key) {
    auto it = g.find(key);
    return it != g.end() && it->second == "true";
}

// The keys to try for a localised value, most specific first: lang_COUNTRY@MODIFIER, lang_COUNTRY,
// lang@MODIFIER, lang, then the plain key.
std::vector<std::string> localeKeys(const std::string& key, std::string language) {
    std::vector<std::string> keys;
    if (auto dot = language.find('.'); dot != std::string::npos) {
        auto at = language.find('@', dot);
        language = language.substr(0, dot) + (at == std::string::npos ? "" : language.substr(at));
    }
    if (!language.empty() && language != "C" && language != "POSIX") {
        std::string modifier;
        if (auto at = language.find('@'); at != std::string::npos) {
            modifier = language.substr(at);
            language.resize(at);
        }
        std::string lang = language.substr(0, language.find('_'));
        for (const auto& k : {language + modifier, language, lang + modifier, lang}) {
            if (!k.empty() && std::find(keys.begin(), keys.end(), key + "[" + k + "]") == keys.end()) {
                keys.push_back(key + "[" + k + "]");
            }
        }
    }
    keys.push_back(key);
    return keys;
}

bool isAssignment(std::string_view word) {
    auto equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        return false;
    }
    auto name = word.substr(0, equals);
    if (name[0] >= '0' && name[0] <= '9') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// The one program a "sh -c" script starts, when that is all it does.
std::optional<std::string> scriptProgram(std::string_view script) {
    auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_./:=+,@%-").find(c) != std::string_view::npos;
    };
    std::vector<std::string> words;
    for (const auto& w : split(script, ' ')) {
        for (const auto& piece : split(w, '\t')) {
            words.push_back(piece);
        }
    }
    size_t i = 0;
    if (i < words.size() && words[i] == "exec") {
        ++i;
    }
    while (i < words.size() && isAssignment(words[i])) {
        ++i;
    }
    if (i == words.size()) {
        return std::nullopt;
    }
    static const std::set<std::string> kPassedOn = {"\"$@\"", "$@", "\"$*\"", "$*", "\"$1\"", "$1"};
    for (size_t j = 0; j < words.size(); ++j) {
        const auto& w = words[j];
        bool ok = std::all_of(w.begin(), w.end(), plain) || (j > i && kPassedOn.count(w));
        if (!ok) {
            return std::nullopt;
        }
    }
    if (words[i].front() == '-') {
        return std::nullopt;
    }
    return words[i];
}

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

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An icon is read by whoever shows it: a FIFO or a device would hang or feed it without end.
bool isPictureFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> realFile(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) {
        return std::nullopt;
    }
    return std::string(buffer);
}

// A folder met in the walk of `root`: a real subfolder, or a link that leads to one. A link out of
// the tree (to "/", say) would make the walk a walk of the file system.
bool staysInside(const std::string& path, const std::string& root) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        return false;
    }
    if (!S_ISLNK(st.st_mode)) {
        return true;
    }
    auto target = realFile(path);
    return target && !root.empty() &&
           (*target == root || startsWith(*target, root == "/" ? root : root + "/"));
}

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

// An icon theme's index: its sub-folders with their sizes, and the themes it inherits.
struct IconTheme {
    struct Folder {
        std::string path;
        int size = 0;
        int scale = 1;
        int minSize = 0;
        int maxSize = 0;
        int threshold = 2;
        std::string type = "Threshold";
    };
    std::vector<Folder> folders;
    std::vector<std::string> inherits;
};

int number(const Group& g, std::string_view key, int fallback) {
    auto it = g.find(key);
    if (it == g.end()) {
        return fallback;
    }
    char* end = nullptr;
    long v = std::strtol(it->second.c_str(), &end, 10);
    return end && *end == '\0' && !it->second.empty() && v > 0 && v < 100000 ? int(v) : fallback;
}

class LinuxDesktopEntries final : public DesktopEntries {
  public:
    explicit LinuxDesktopEntries(DesktopSearch search) : search_(std::move(search)) {}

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
        auto found = lookupIcon(app.icon, size);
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
                e.name = unescaped(it->second);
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

    // Icons, as the icon theme rules find them.
    const IconTheme* theme(const std::string& name) const {
        if (auto it = themes_.find(name); it != themes_.end()) {
            return it->second ? &*it->second : nullptr;
        }
        std::optional<IconTheme> found;
        for (const auto& base : iconBases()) {
            auto text = readRegularFile(base + "/" + name + "/index.theme", kEntryLimit, kAnyOwner);
            if (!text) {
                continue;
            }
            auto groups = readGroups(*text);
            auto head = groups.find("Icon Theme");
            if (head == groups.end()) {
                continue;
            }
            IconTheme t;
            auto list = [&](std::string_view key) {
                auto it = head->second.find(key);
                return it == head->second.end() ? std::vector<std::string>{} : split(it->second, ',');
            };
            t.inherits = list("Inherits");
            auto folders = list("Directories");
            for (auto& f : list("ScaledDirectories")) {
                folders.push_back(std::move(f));
            }
            for (const auto& f : folders) {
                auto g = groups.find(f);
                if (g == groups.end()) {
                    continue;
                }
                IconTheme::Folder d;
                d.path = f;
                d.size = number(g->second, "Size", 0);
                if (d.size == 0) {
                    continue;
                }
                d.scale = number(g->second, "Scale", 1);
                d.minSize = number(g->second, "MinSize", d.size);
                d.maxSize = number(g->second, "MaxSize", d.size);
                d.threshold = number(g->second, "Threshold", 2);
                if (auto type = g->second.find("Type"); type != g->second.end()) {
                    d.type = type->second;
                }
                t.folders.push_back(std::move(d));
            }
            found = std::move(t);
            break;
        }
        auto& slot = themes_[name];
        slot = std::move(found);
        return slot ? &*slot : nullptr;
    }

    std::vector<std::string> iconBases() const {
        std::vector<std::string> bases{search_.home + "/.icons"};
        for (const auto& data : search_.dataFolders) {
            bases.push_back(data + "/icons");
        }
        return bases;
    }

    std::optional<std::string> lookupIcon(std::string icon, int size) const {
        for (std::string_view ext : {".png", ".svg", ".xpm"}) {
            if (endsWith(icon, ext)) {
                icon.resize(icon.size() - ext.size());
                break;
            }
        }
        if (icon.empty() || icon.find('/') != std::string::npos) {
            return std::nullopt;
        }
        std::vector<std::string> chain;
        // Breadth first, each theme once: an index may name the same parent many thousand times.
        std::vector<std::string> pending;
        std::set<std::string, std::less<>> queued{"hicolor"};
        if (!search_.iconTheme.empty() && queued.insert(search_.iconTheme).second) {
            pending.push_back(search_.iconTheme);
        }
        for (size_t next = 0; next < pending.size() && chain.size() < 16; ++next) {
            chain.push_back(pending[next]);
            if (const IconTheme* t = theme(pending[next])) {
                for (const auto& parent : t->inherits) {
                    if (queued.insert(parent).second) {
                        pending.push_back(parent);
                    }
                }
            }
        }
        chain.push_back("hicolor");
        const auto bases = iconBases();
        for (const auto& name : chain) {
            if (auto file = inTheme(name, icon, size, bases)) {
                return file;
            }
        }
        std::vector<std::string> pixmaps;
        for (const auto& data : search_.dataFolders) {
            pixmaps.push_back(data + "/pixmaps");
        }
        for (const auto& folder : pixmaps) {
            for (std::string_view ext : {".png", ".svg", ".xpm"}) {
                if (std::string file = folder + "/" + icon + std::string(ext); isPictureFile(file)) {
                    return file;
                }
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> inTheme(const std::string& themeName, const std::string& icon, int size,
                                       const std::vector<std::string>& bases) const {
        const IconTheme* t = theme(themeName);
        if (!t) {
            return std::nullopt;
        }
        auto fileIn = [&](const IconTheme::Folder& f) -> std::optional<std::string> {
            for (const auto& base : bases) {
                for (std::string_view ext : {".png", ".svg", ".xpm"}) {
                    std::string file = base + "/" + themeName + "/" + f.path + "/" + icon + std::string(ext);
                    if (isPictureFile(file)) {
                        return file;
                    }
                }
            }
            return std::nullopt;
        };
        auto distance = [&](const IconTheme::Folder& f) {
            int want = size;
            if (f.type == "Fixed") {
                return std::abs(f.size * f.scale - want);
            }
            int low = (f.type == "Scalable" ? f.minSize : f.size - f.threshold) * f.scale;
            int high = (f.type == "Scalable" ? f.maxSize : f.size + f.threshold) * f.scale;
            return want < low ? low - want : want > high ? want - high : 0;
        };
        std::optional<std::string> best;
        int bestDistance = INT_MAX;
        for (const auto& f : t->folders) {
            int d = distance(f);
            if (d < bestDistance) {
                if (auto file = fileIn(f)) {
                    if (d == 0) {
                        return file;
                    }
                    best = std::move(file);
                    bestDistance = d;
                }
            }
        }
        return best;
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
    mutable std::unordered_map<std::string, std::optional<IconTheme>> themes_;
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

// The icon theme the desktop's settings name: GTK's, else KDE's.
std::string configuredIconTheme(const std::string& config) {
    for (const auto& [file, group, key] :
         {std::tuple{"/gtk-3.0/settings.ini", "Settings", "gtk-icon-theme-name"},
          std::tuple{"/gtk-4.0/settings.ini", "Settings", "gtk-icon-theme-name"},
          std::tuple{"/kdeglobals", "Icons", "Theme"}}) {
        auto text = readRegularFile(config + file, kEntryLimit, kAnyOwner);
        if (!text) {
            continue;
        }
        auto groups = readGroups(*text);
        if (auto g = groups.find(group); g != groups.end()) {
            if (auto it = g->second.find(key); it != g->second.end() && !it->second.empty()) {
                std::string name = it->second;
                if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
                    name = name.substr(1, name.size() - 2);
                }
                if (!name.empty() && name.find('/') == std::string::npos) {
                    return name;
                }
            }
        }
    }
    return {};
}

} // namespace

bool DesktopApp::starts(const std::string& executable) const {
    if (!mainName.empty()) {
        return startsWith(executable, path + "/") && fileName(executable) == mainName;
    }
    return std::find(programs.begin(), programs.end(), executable) != programs.end();
}

namespace desktop {

std::optional<std::vector<std::string>> execArguments(std::string_view exec) {
    std::vector<std::string> args;
    std::string current;
    bool inWord = false;
    bool onlyCodes = false; // the word so far is made of field codes only
    bool quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
            if (inWord && !(onlyCodes && current.empty())) {
                args.push_back(std::move(current));
            }
            current.clear();
            inWord = false;
            onlyCodes = false;
            continue;
        }
        if (!inWord) {
            inWord = true;
            onlyCodes = true;
        }
        if (c == '"') {
            quoted = !quoted;
            onlyCodes = false;
            continue;
        }
        if (c == '\\' && i + 1 < exec.size()) {
            current += exec[++i];
            onlyCodes = false;
            continue;
        }
        if (c == '%' && i + 1 < exec.size()) {
            char code = exec[++i];
            if (code == '%') {
                current += '%';
                onlyCodes = false;
            }
            continue; // every other code stands for what the launcher fills in: nothing here
        }
        current += c;
        onlyCodes = false;
    }
    if (quoted) {
        return std::nullopt;
    }
    if (inWord && !(onlyCodes && current.empty())) {
        args.push_back(std::move(current));
    }
    if (args.empty()) {
        return std::nullopt;
    }
    return args;
}

std::optional<std::string> startedProgram(const std::vector<std::string>& arguments) {
    size_t i = 0;
    if (i < arguments.size() && fileName(arguments[i]) == "env") {
        ++i;
        while (i < arguments.size()) {
            const auto& a = arguments[i];
            if (a == "-" || a == "-i" || a == "--ignore-environment") {
                ++i;
            } else if (a == "-u" || a == "--unset") {
                i += 2;
            } else if (startsWith(a, "--unset=") || (startsWith(a, "-u") && a.size() > 2)) {
                ++i;
            } else if (startsWith(a, "-")) {
                return std::nullopt; // a split string, another folder, …: more than variables
            } else if (isAssignment(a)) {
                ++i;
            } else {
                break;
            }
        }
    }
    if (i >= arguments.size() || arguments[i].empty()) {
        return std::nullopt;
    }
    static const std::set<std::string, std::less<>> kShells = {"sh", "bash", "dash", "zsh", "ksh", "mksh"};
    if (kShells.count(fileName(arguments[i]))) {
        if (i + 2 >= arguments.size() || arguments[i + 1] != "-c") {
            return std::nullopt;
        }
        auto program = scriptProgram(arguments[i + 2]);
        if (!program || fileName(*program) == "env" || kShells.count(fileName(*program))) {
            return std::nullopt;
        }
        return program;
    }
    if (arguments[i].front() == '-') {
        return std::nullopt;
    }
    return arguments[i];
}

bool isLauncher(std::string_view name) {
    static const std::set<std::string, std::less<>> kNames = {
        "env",           "sh",          "bash",
        "dash",          "zsh",         "ksh",
        "mksh",          "fish",        "csh",
        "tcsh",          "node",        "nodejs",
        "bun",           "deno",        "java",
        "javaw",         "mono",        "dotnet",
        "flatpak",       "snap",        "gjs",
        "seed",          "xdg-open",    "gio",
        "gtk-launch",    "exo-open",    "kde-open",
        "kde-open5",     "kioclient",   "kioclient5",
        "pkexec",        "sudo",        "su",
        "gksu",          "gksudo",      "kdesu",
        "dbus-send",     "gdbus",       "qdbus",
        "busctl",        "systemctl",   "systemd-run",
        "tclsh",         "wish",        "qemu-system-x86_64",
        "appimage-run",  "steam-run",   "nohup",
        "setsid",        "nice",        "ionice",
        "taskset",       "firejail",    "bwrap",
        "xterm-launch",  "run-mailcap", "sensible-browser",
        "x-www-browser", "xdg-su",      "lxsudo",
        "lxqt-sudo",     "busybox"};
    if (kNames.count(name)) {
        return true;
    }
    // Interpreters carry their version in the name: python3.11, perl5.36, ruby3.1, wine64, electron25.
    for (std::string_view family : {"python", "perl", "ruby", "php", "lua", "wine", "electron", "java"}) {
        if (startsWith(name, family)) {
            auto rest = name.substr(family.size());
            if (std::all_of(rest.begin(), rest.end(),
                            [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
                return true;
            }
        }
    }
    return false;
}

bool isSharedFolder(const std::string& folder, const std::string& home) {
    static const std::set<std::string, std::less<>> kShared = {"/",
                                                               "/app",
                                                               "/bin",
                                                               "/boot",
                                                               "/dev",
                                                               "/etc",
                                                               "/home",
                                                               "/lib",
                                                               "/lib32",
                                                               "/lib64",
                                                               "/libx32",
                                                               "/media",
                                                               "/mnt",
                                                               "/nix",
                                                               "/nix/store",
                                                               "/opt",
                                                               "/proc",
                                                               "/root",
                                                               "/run",
                                                               "/sbin",
                                                               "/snap",
                                                               "/srv",
                                                               "/sys",
                                                               "/tmp",
                                                               "/usr",
                                                               "/usr/local",
                                                               "/var",
                                                               "/var/lib",
                                                               "/var/lib/flatpak",
                                                               "/var/tmp",
                                                               "/Applications",
                                                               "/Library",
                                                               "/System",
                                                               "/Users",
                                                               "/Volumes",
                                                               "/private"};
    static const std::set<std::string, std::less<>> kSharedNames = {"bin",   "sbin",  "libexec", "games",
                                                                    "lib",   "lib32", "lib64",   "libx32",
                                                                    "share", "local", "include", "usr"};
    if (folder.empty() || folder.front() != '/' || kShared.count(folder)) {
        return true;
    }
    std::string_view name = fileName(folder);
    if (kSharedNames.count(name) || name.find("-linux-") != std::string_view::npos) {
        return true;
    }
    if (!home.empty() && home != "/") {
        // The home folder, the folders it lies in, the folders directly in it, and the data and
        // library folders under ~/.local hold many programs.
        if (folder == home || startsWith(home, folder + "/")) {
            return true;
        }
        if (startsWith(folder, home + "/") && folder.find('/', home.size() + 1) == std::string::npos) {
            return true;
        }
        if (folder == home + "/.local/share" || folder == home + "/.local/lib") {
            return true;
        }
    }
    return false;
}

std::string applicationPathFor(const std::string& program, const std::string& home) {
    auto parent = [](const std::string& p) {
        auto slash = p.rfind('/');
        return slash == 0 || slash == std::string::npos ? std::string("/") : p.substr(0, slash);
    };
    std::string folder = parent(program);
    std::string_view name = fileName(folder);
    // An install folder keeps its programs in "bin": /opt/foo/bin/foo belongs to /opt/foo.
    if (name == "bin" || name == "sbin") {
        folder = parent(folder);
    }
    return isSharedFolder(folder, home) ? program : folder;
}

} // namespace desktop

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
