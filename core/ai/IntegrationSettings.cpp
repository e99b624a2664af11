// The edits of other programs' settings files: the Claude Code hooks and the Claude Desktop server
// entry, written through one careful editor that never loses what the file held.

#include "core/ai/Integration.hpp"
#include "core/common/Json.hpp"
#include "platform/Files.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo::Integration {

namespace {

// The same name that Integration.cpp registers with Claude Code and checks for in status.
constexpr const char* kServerName = "tovik-welmo";
// Written as the "timeout" of each hook.
constexpr int64_t kHookTimeout = 5;
// Far above any real settings file; a bigger one is left alone rather than read whole.
constexpr size_t kSettingsLimit = size_t(64) << 20;
// Bounds writeTarget, so a loop of links ends in failure instead of looping.
constexpr int kMostLinks = 40; // as the kernel's own limit on a chain of symbolic links

// An empty array counts as a list of objects.
bool isListOfObjects(const json::Value& v) {
    if (!v.is_array()) {
        return false;
    }
    for (const auto& e : v) {
        if (!e.is_object()) {
            return false;
        }
    }
    return true;
}

// The value under key when it has the wanted shape, else an empty one.
json::Value objectAt(const json::Value& parent, const char* key) {
    // Returns a copy: the callers edit it and store it back. A "hooks" value of "x" gives {} and
    // is then replaced.
    auto it = parent.find(key);
    return it != parent.end() && it->is_object() ? *it : json::Value::object();
}

json::Value listAt(const json::Value& parent, const std::string& key) {
    auto it = parent.find(key);
    // A list holding any non-object is treated as empty, so addHooks and removeHooks replace or
    // drop it.
    return it != parent.end() && isListOfObjects(*it) ? *it : json::Value::array();
}

json::Value withoutOwnEntries(const json::Value& list) {
    json::Value kept = json::Value::array();
    // Keeps the owner's entries in their order.
    for (const auto& entry : list) {
        if (!isOwnHookEntry(entry)) {
            kept.push_back(entry);
        }
    }
    return kept;
}

bool needsQuoting(const std::string& s) {
    // An empty string must be quoted, as '', or the command would lose an argument.
    if (s.empty()) {
        return true;
    }
    for (unsigned char c : s) {
        // Letters, digits and these punctuation marks stand unquoted in a shell word.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::string_view("/._+-:@%=,").find(char(c)) != std::string_view::npos;
        if (!plain) {
            return true;
        }
    }
    return false;
}

std::string shellQuoted(const std::string& s) {
    if (!needsQuoting(s)) {
        return s;
    }
    // Each single quote becomes '\'' (close, escaped quote, reopen): "/a b/it's" gives '/a
    // b/it'\''s'.
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Where a write to `path` must go so that a symbolic link stays a link: the end of its chain.
std::optional<std::string> writeTarget(const std::string& path) {
    std::string p = path;
    // Follows the chain link by link; a path that is not a link, or does not exist, is the end.
    for (int i = 0; i < kMostLinks; ++i) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return p;
        }
        // One byte more than the reported length (4097 when the link reports size 0), so a result
        // that fills the buffer is seen as cut short and refused.
        std::string target(size_t(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
        if (n < 0 || size_t(n) >= target.size()) {
            return std::nullopt;
        }
        target.resize(size_t(n));
        // A relative target is resolved against the folder holding the link.
        p = target.front() == '/' ? target : platform::joinPath(platform::parentPath(p), target);
    }
    // More than 40 links gives nothing. A dangling last link returns its missing target, so the
    // edit creates that file.
    return std::nullopt;
}

// Written once, never over anything that is there, with the original's mode.
void writeBackup(const std::string& path, const std::string& bytes, mode_t mode) {
    // O_EXCL keeps an existing backup, so the backup holds the file as it was before the first
    // edit; O_NOFOLLOW refuses a link in its place.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return;
    }
    // fchmod because the mode given to open is reduced by the umask.
    bool ok = ::fchmod(fd, mode) == 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A write interrupted by a signal is retried; 0 bytes written counts as failure so the
        // loop ends.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str()); // a torn backup would later pass for the original
    }
}

} // namespace

std::string hookCommand(const std::string& linkPath) {
    // For "/home/a/.local/bin/tovwelmo" this is "/home/a/.local/bin/tovwelmo hook".
    return shellQuoted(linkPath) + " hook";
}

bool isOwnHookEntry(const json::Value& entry) {
    if (!entry.is_object()) {
        return false;
    }
    // Any hook of the entry whose command holds either form marks the whole entry as own.
    for (const auto& hook : listAt(entry, "hooks")) {
        auto command = hook.find("command");
        if (command == hook.end() || !command->is_string()) {
            continue;
        }
        const auto& text = command->get_ref<const std::string&>();
        // The quoted form ends the link path with its closing quote.
        if (text.find("tovwelmo hook") != std::string::npos ||
            text.find("tovwelmo' hook") != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool hasAllOwnHooks(const json::Value& settings) {
    json::Value hooks = objectAt(settings, "hooks");
    // Each event in hookEvents needs at least one own entry; other events are not looked at.
    for (const auto& row : hookEvents) {
        json::Value list = listAt(hooks, row.event);
        if (std::none_of(list.begin(), list.end(), [](const json::Value& e) { return isOwnHookEntry(e); })) {
            return false;
        }
    }
    return true;
}

void addHooks(json::Value& settings, const std::string& linkPath) {
    json::Value hooks = objectAt(settings, "hooks");
    for (const auto& row : hookEvents) {
        // Dropping own entries first means a second connect still leaves one own entry per event,
        // placed after the owner's entries.
        json::Value list = withoutOwnEntries(listAt(hooks, row.event));
        json::Value hook = json::Value::object();
        hook["type"] = "command";
        hook["command"] = hookCommand(linkPath);
        hook["timeout"] = kHookTimeout;
        json::Value entry = json::Value::object();
        entry["hooks"] = json::Value::array({hook});
        // Only PreToolUse gets a matcher, limiting it to the Bash, Task and Agent tools.
        if (row.matcher) {
            entry["matcher"] = row.matcher;
        }
        list.push_back(std::move(entry));
        hooks[row.event] = std::move(list);
    }
    settings["hooks"] = std::move(hooks);
}

void removeHooks(json::Value& settings) {
    json::Value hooks = objectAt(settings, "hooks");
    json::Value kept = json::Value::object();
    for (auto it = hooks.begin(); it != hooks.end(); ++it) {
        // An event left with no entries, or whose value was not a list of objects, is dropped.
        json::Value rest = withoutOwnEntries(listAt(hooks, it.key()));
        if (!rest.empty()) {
            kept[it.key()] = std::move(rest);
        }
    }
    // "hooks" goes entirely when nothing is left in it, so an otherwise untouched file can end up
    // an empty object.
    if (kept.empty()) {
        settings.erase("hooks");
    } else {
        settings["hooks"] = std::move(kept);
    }
}

void addDesktopServer(json::Value& config, const std::string& linkPath) {
    json::Value servers = objectAt(config, "mcpServers");
    json::Value server = json::Value::object();
    server["command"] = linkPath;
    server["args"] = json::Value::array({"mcp"});
    // Replaces any earlier entry under the name; other servers stay.
    servers[kServerName] = std::move(server);
    config["mcpServers"] = std::move(servers);
}

void removeDesktopServer(json::Value& config) {
    json::Value servers = objectAt(config, "mcpServers");
    servers.erase(kServerName);
    // Writes "mcpServers" back even when it was absent, leaving {} there.
    config["mcpServers"] = std::move(servers);
}

std::optional<std::string> editJSONFile(const std::string& path,
                                        const std::function<void(json::Value&)>& edit) {
    const std::string leftAlone = "; it was left as it is";
    // The read, the mode and the write all use the end of the link chain, so a link stays a link;
    // the backup is named after the path as given.
    auto target = writeTarget(path);
    if (!target) {
        return path + " is a chain of symbolic links that cannot be followed" + leftAlone;
    }
    json::Value object = json::Value::object();
    mode_t mode = 0600;
    struct stat st {};
    // A missing target (ENOENT) starts as an empty object with mode 0600.
    if (::lstat(target->c_str(), &st) == 0) {
        // Only a missing file starts empty: one that cannot be read is the owner's and stays.
        if (!S_ISREG(st.st_mode)) {
            return *target + " is not a regular file" + leftAlone;
        }
        auto bytes = platform::readRegularFile(*target, kSettingsLimit, {std::nullopt, false});
        if (!bytes) {
            return *target + " cannot be read" + leftAlone;
        }
        // Numbers of other programs stay as they were written, big integers included.
        auto parsed = json::parseChecked(*bytes, {.keepNumberText = true});
        if (!parsed.value || !parsed.value->is_object()) {
            return *target +
                   (parsed.tooDeep ? " nests deeper than " + std::to_string(json::kMostDepth) + " levels"
                                   : std::string(" is not a JSON object")) +
                   leftAlone;
        }
        object = std::move(*parsed.value);
        // Keeps all permission bits, special ones included, for the backup and the rewrite.
        mode = st.st_mode & 07777;
        // writeBackup reports nothing, so an edit goes ahead even when no backup could be made.
        writeBackup(path + kBackupSuffix, *bytes, mode);
    } else if (errno != ENOENT) {
        return *target + " cannot be read" + leftAlone;
    }
    edit(object);
    std::string text;
    try {
        // A write that throws leaves the file untouched and is reported.
        text = json::write(object, {.escapeSlash = false, .pretty = true});
    } catch (const std::exception&) {
        return *target + " holds a value that cannot be written back" + leftAlone;
    }
    text += '\n';
    // The whole new text replaces the target in one step, with the kept mode.
    if (!platform::writeFileAtomically(*target, text, mode)) {
        return *target + " cannot be written" + leftAlone;
    }
    return std::nullopt;
}

} // namespace welmo::Integration
