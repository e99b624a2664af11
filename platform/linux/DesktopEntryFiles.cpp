/*
 * Splits ini-like desktop-entry text into named groups of key/value pairs and offers the string
 * helpers that parsing uses: trimming, splitting, unescaping and building the order of localised
 * keys. readGroups trims each line, opens a group at each bracketed header and files the later
 * key=value lines under it. scriptProgram splits a "sh -c" script with split, skips assignments
 * with isAssignment and accepts only one plainly written command. The file checks call stat,
 * lstat, access and realpath on each call and keep no state. staysInside resolves a link with
 * realFile and compares the target with the walk's root as text.
 */
#include "platform/linux/DesktopEntryFiles.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo::platform::desktop_files {

// Only the part before the first '=' is checked, and the value may be empty: "FOO_1=x" and "A="
// pass, while "=x", "1A=x" and "a-b=c" fail.
bool isAssignment(std::string_view word) {
    auto equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        return false;
    }
    auto name = word.substr(0, equals);
    // The check on equals at 15 guarantees a non-empty name, so name[0] exists here.
    if (name[0] >= '0' && name[0] <= '9') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    // The size check comes first because a shorter s would make the start of the substr wrap
    // around.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Gives the text after the last '/', so "/usr/bin/" gives "" and a path with no slash comes back
// whole.
std::string_view fileName(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Newlines are not stripped, and an all-blank input gives "". Once b is found, find_last_not_of
// cannot return npos.
std::string trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) {
        return {};
    }
    return std::string(s.substr(b, s.find_last_not_of(" \t\r") - b + 1));
}

// The `<=` lets a trailing separator end one last, empty piece. Blank pieces are dropped, so "a,
// ,b," split on ',' gives ["a", "b"], and "" gives an empty vector.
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

// Each escaped pair is consumed whole, so "\\s" yields a backslash followed by 's' and not a
// space. An unknown escape such as "\x" keeps its backslash, and a backslash in last place is kept
// as it is.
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
            // With current left null, the check at 117 skips every key of the repeated group.
            current = fresh ? &it->second : nullptr;
            continue;
        }
        auto equals = line.find('=');
        if (!current || equals == std::string::npos) {
            continue;
        }
        // The split is at the first '=', so a value may hold more '='. A repeated key keeps its
        // first value, and values are stored still escaped.
        current->try_emplace(trim(std::string_view(line).substr(0, equals)),
                             trim(std::string_view(line).substr(equals + 1)));
    }
    return groups;
}

bool isTrue(const Group& g, std::string_view key) {
    auto it = g.find(key);
    // Only the exact text "true" counts: "True", "1" and a missing key all give false.
    return it != g.end() && it->second == "true";
}

// Example: "de_DE.UTF-8@euro" loses its encoding and becomes "de_DE@euro", which gives
// Name[de_DE@euro], Name[de_DE], Name[de@euro], Name[de] and Name. For "de", the four candidates
// collapse to Name[de] through the duplicate check. "C.UTF-8" becomes "C" and gives only the plain
// key.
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

// Quotes are not parsed: words come only from spaces and tabs. Every word, "exec" and the
// assignments included, must be plain. Example: `exec FOO=1 /usr/bin/app "$@"` gives
// "/usr/bin/app", while `app; rm x` fails on ';'.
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
        // Argument pass-throughs such as "$@" are allowed only after the program word, never as
        // the program.
        bool ok = std::all_of(w.begin(), w.end(), plain) || (j > i && kPassedOn.count(w));
        if (!ok) {
            return std::nullopt;
        }
    }
    // split drops empty pieces, so words[i] has a front.
    if (words[i].front() == '-') {
        return std::nullopt;
    }
    return words[i];
}

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isPictureFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// stat follows links, so a link to a regular file passes here and in the two checks above. access
// tests the real user's permission.
bool isExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// realpath resolves every link, "." and ".." in the path, and fails on a missing file. It writes
// into a caller buffer that must hold PATH_MAX bytes.
std::optional<std::string> realFile(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) {
        return std::nullopt;
    }
    return std::string(buffer);
}

// lstat does not follow a link: any existing non-link passes, and a missing path fails. A link
// must resolve to root or below root + "/", so root "/usr/share" rejects "/usr/share2". root is
// compared as given, as text.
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

} // namespace welmo::platform::desktop_files
