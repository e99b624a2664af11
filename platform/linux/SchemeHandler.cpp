/*
 * Collects the desktop-file ids that handle a URL scheme, in order of preference. It reads
 * mimeapps.list in each config folder, then in each data folder's applications folder, and last
 * the mimeinfo.cache files of the data folders. An id is kept at its first appearance, so earlier
 * folders and files win and no id repeats. The one-argument overload builds both folder lists from
 * the XDG environment variables, with the user's own folder first and the usual system folders
 * when a variable is unset.
 */
#include "platform/SchemeHandler.hpp"

#include "platform/Files.hpp"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace welmo::platform {

namespace {

// Far more than any desktop's lists; a larger file is no list of ours to read.
constexpr size_t kLargestList = size_t(4) << 20;

// Trims spaces, tabs and the carriage return of CRLF files; a blank line gives an empty string.
std::string trimmed(std::string_view s) {
    size_t start = s.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) {
        return {};
    }
    size_t end = s.find_last_not_of(" \t\r");
    return std::string(s.substr(start, end - start + 1));
}

// Appends the desktop-file ids of `key` in the named groups of an ini-style file
// ("a.desktop;b.desktop;"), in their order.
void addEntries(std::vector<std::string>& out, const std::string& text, const std::string& key,
                std::initializer_list<std::string_view> groups) {
    // A key counts only inside one of the named groups. Lines before any group header belong to
    // none.
    std::istringstream lines(text);
    std::string line;
    bool inGroup = false;
    while (std::getline(lines, line)) {
        std::string t = trimmed(line);
        if (t.empty() || t.front() == '#') {
            continue;
        }
        // Each header resets the state. It selects only when its trimmed text is exactly "[" plus
        // one of the group names plus "]".
        if (t.front() == '[') {
            inGroup = false;
            for (auto g : groups) {
                inGroup = inGroup || t == "[" + std::string(g) + "]";
            }
            continue;
        }
        auto eq = t.find('=');
        // Spaces around the key are allowed, so "x-scheme-handler/https = a.desktop;" matches.
        if (!inGroup || eq == std::string::npos || trimmed(std::string_view(t).substr(0, eq)) != key) {
            continue;
        }
        std::string_view list = std::string_view(t).substr(eq + 1);
        // "a.desktop;;b.desktop;" gives a and b. Empty pieces and a trailing ';' add nothing, and
        // an id already in out from an earlier file is skipped.
        while (!list.empty()) {
            auto semi = list.find(';');
            std::string id = trimmed(list.substr(0, semi));
            if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) {
                out.push_back(std::move(id));
            }
            list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
        }
    }
}

// An unset or empty variable gives the fallback. Otherwise only absolute entries are kept, so
// "/opt/share:rel" gives just "/opt/share", and a value with no absolute entry gives an empty list
// rather than the fallback.
std::vector<std::string> split(const char* value, const std::vector<std::string>& fallback) {
    if (!value || !*value) {
        return fallback;
    }
    std::vector<std::string> out;
    std::string_view rest(value);
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string part(rest.substr(0, colon));
        if (!part.empty() && part.front() == '/') {
            out.push_back(part);
        }
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return out;
}

// The variable counts only when it is an absolute path. Otherwise the suffix goes under HOME, and
// with HOME unset the suffix alone remains, such as "/.config".
std::string homeDir(const char* variable, const char* underHome) {
    if (const char* v = std::getenv(variable); v && *v == '/') {
        return v;
    }
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + underHome;
}

} // namespace

std::vector<std::string> schemeHandlers(std::string_view scheme, const std::vector<std::string>& configDirs,
                                        const std::vector<std::string>& dataDirs) {
    // For scheme "https" this is "x-scheme-handler/https".
    const std::string key = "x-scheme-handler/" + std::string(scheme);
    std::vector<std::string> lists;
    for (const auto& dir : configDirs) {
        lists.push_back(dir + "/mimeapps.list");
    }
    for (const auto& dir : dataDirs) {
        lists.push_back(dir + "/applications/mimeapps.list");
    }
    std::vector<std::string> out;
    for (const auto& file : lists) {
        // A file that readFile does not return, being missing or over the size limit, is skipped.
        if (auto text = readFile(file, kLargestList)) {
            addEntries(out, *text, key, {"Default Applications", "Added Associations"});
        }
    }
    // Read after every list, so cached ids only follow those the lists name.
    for (const auto& dir : dataDirs) {
        if (auto text = readFile(dir + "/applications/mimeinfo.cache", kLargestList)) {
            addEntries(out, *text, key, {"MIME Cache"});
        }
    }
    return out;
}

std::vector<std::string> schemeHandlers(std::string_view scheme) {
    // The user's folder leads the list, so its associations come before those of system folders.
    std::vector<std::string> config{homeDir("XDG_CONFIG_HOME", "/.config")};
    for (auto& d : split(std::getenv("XDG_CONFIG_DIRS"), {"/etc/xdg"})) {
        config.push_back(std::move(d));
    }
    std::vector<std::string> data{homeDir("XDG_DATA_HOME", "/.local/share")};
    for (auto& d : split(std::getenv("XDG_DATA_DIRS"), {"/usr/local/share", "/usr/share"})) {
        data.push_back(std::move(d));
    }
    return schemeHandlers(scheme, config, data);
}

} // namespace welmo::platform
