// What a desktop entry's Exec line starts, and where a program's own folder ends: the parts of the
// desktop entries that need no reading of the entries themselves.

#include "platform/DesktopEntries.hpp"
#include "platform/linux/DesktopEntryFiles.hpp"

#include <algorithm>
#include <set>

namespace welmo::platform {

using namespace desktop_files;

// With mainName set, the executable may lie at any depth below path but must carry that file name,
// so path "/opt/foo" with mainName "foo" accepts "/opt/foo/bin/foo" and rejects "/opt/foobar/foo".
// Otherwise it must equal one entry of programs exactly.
bool DesktopApp::starts(const std::string& executable) const {
    if (!mainName.empty()) {
        return startsWith(executable, path + "/") && fileName(executable) == mainName;
    }
    return std::find(programs.begin(), programs.end(), executable) != programs.end();
}

namespace desktop {

// Splits on unquoted blanks, drops double quotes and takes the character after a backslash
// literally, inside quotes or out. A word made only of field codes disappears, while "" stays as
// an empty argument. Example: `"my app" --file=%f %u %%d` gives ["my app", "--file=", "%d"].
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
            // A quote may open or close mid-word: a"b c"d gives one word, "ab cd".
            quoted = !quoted;
            onlyCodes = false;
            continue;
        }
        // A backslash or '%' in last place fails the length check and is kept as a plain character
        // below.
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
    // An unclosed quote, or a line with no words, gives nullopt.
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

// "env" is recognised by file name, so "/usr/bin/env" counts too. Its clearing and unset options
// and its NAME=value words are skipped, and any other option gives up. Example: ["env", "-u", "X",
// "A=1", "app", "%f"] gives "app".
std::optional<std::string> startedProgram(const std::vector<std::string>& arguments) {
    size_t i = 0;
    if (i < arguments.size() && fileName(arguments[i]) == "env") {
        ++i;
        while (i < arguments.size()) {
            const auto& a = arguments[i];
            if (a == "-" || a == "-i" || a == "--ignore-environment") {
                ++i;
            } else if (a == "-u" || a == "--unset") {
                // "-u" with no name after it pushes i past the end, and the check at 373 then
                // returns nullopt.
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
        // The shell must be followed directly by "-c" and a script, so "sh -e -c …" is refused. A
        // script that runs env or another shell is refused too, since the program it names would
        // not be the real one.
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

// Either an exact name from the set, or a family followed only by digits and dots: "python3.11",
// "java17" and plain "perl" (empty rest) match, while "python-config" and "rubyfoo" do not.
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
    // A relative or empty folder counts as shared.
    if (folder.empty() || folder.front() != '/' || kShared.count(folder)) {
        return true;
    }
    std::string_view name = fileName(folder);
    // A folder named like "bin" or "share" at any depth, or a multiarch folder such as
    // "x86_64-linux-gnu", is treated as shared.
    if (kSharedNames.count(name) || name.find("-linux-") != std::string_view::npos) {
        return true;
    }
    // An empty home would make every top-level folder count as lying directly in it, so homes of
    // "" and "/" skip these rules.
    if (!home.empty() && home != "/") {
        // The home folder, the folders it lies in, the folders directly in it, and the data and
        // library folders under ~/.local hold many programs.
        if (folder == home || startsWith(home, folder + "/")) {
            return true;
        }
        // Only direct children of home qualify: with home "/home/u", "/home/u/apps" is shared and
        // "/home/u/apps/foo" is not.
        if (startsWith(folder, home + "/") && folder.find('/', home.size() + 1) == std::string::npos) {
            return true;
        }
        if (folder == home + "/.local/share" || folder == home + "/.local/lib") {
            return true;
        }
    }
    return false;
}

// Example: "/opt/foo/bin/foo" goes to "/opt/foo/bin", steps up to "/opt/foo" and returns that
// folder. "/usr/bin/ls" steps up to "/usr", which is shared, so the program path itself comes
// back.
std::string applicationPathFor(const std::string& program, const std::string& home) {
    // Both "/foo" and a path with no slash give "/", so a relative program reaches a shared folder
    // and is returned unchanged.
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

} // namespace welmo::platform
