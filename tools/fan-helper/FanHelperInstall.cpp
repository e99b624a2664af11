/*
 * Installs, enables and removes the fan helper as a systemd service, run as root through pkexec.
 * install checks for root, reads the requesting user from the environment and settles which binary
 * the unit runs. It then writes the unit naming that binary and user, reloads systemd and enables
 * the unit. The binary and every folder above it must pass root-only ownership checks.
 */
#include "FanHelperInstall.hpp"

#include "FanHelperUnit.hpp"
#include "core/common/ChildProcess.hpp"
#include "core/fan/FanHelperIDs.hpp"
#include "platform/Files.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo::fanhelper {

namespace {

// Allows letters, digits and "/._+-" only; any other character, a space included, fails
// untrustedProgram.
constexpr std::string_view kPlain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-";

// Gives why path is not a root-owned folder (folder true) or regular file that only root may
// write. lstat makes a symbolic link fail the type check.
std::optional<std::string> notRootsAlone(const std::string& path, bool folder) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return path + ": " + std::strerror(errno);
    }
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        return path + (folder ? " is not a folder" : " is not a regular file");
    }
    if (st.st_uid != 0) {
        return path + " belongs to user " + std::to_string(st.st_uid) + ", not root";
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        return path + " may be written by users other than root";
    }
    return std::nullopt;
}

// Checks folder and each parent up to "/": "/opt/helper" checks "/opt/helper", then "/opt", then
// "/". Each step cuts at the last slash, so folder must be absolute.
std::optional<std::string> untrustedFolders(std::string folder) {
    for (;;) {
        if (auto why = notRootsAlone(folder, true)) {
            return why;
        }
        if (folder == "/") {
            return std::nullopt;
        }
        auto slash = folder.rfind('/');
        folder = slash == 0 ? "/" : folder.substr(0, slash);
    }
}

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool asRoot(FILE* err) {
    if (::geteuid() != 0) {
        std::fprintf(err, "error: this must run as root (through pkexec)\n");
        return false;
    }
    return true;
}

// Runs systemctl; the reason when it fails.
std::optional<std::string> systemctl(const InstallPaths& paths, std::vector<std::string> arguments) {
    // Allows 60 seconds and captures stderr, trimmed of trailing newlines and spaces so it fits
    // one "error: …" line. A failed launch names the program instead.
    ChildSpec spec{paths.systemctl, arguments};
    spec.captureError = true;
    spec.timeout = std::chrono::seconds(60);
    auto r = runChild(spec);
    if (r.succeeded()) {
        return std::nullopt;
    }
    std::string what = "systemctl";
    for (const auto& a : arguments) {
        what += " " + a;
    }
    std::string detail = r.error;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) {
        detail.pop_back();
    }
    if (!r.launched) {
        return what + ": cannot run " + paths.systemctl;
    }
    return what + " failed" + (detail.empty() ? "" : ": " + detail);
}

std::string unitPath(const InstallPaths& paths) {
    return paths.unitFolder + "/" + FanHelperIDs::unitName;
}

std::string copiedProgram() {
    return std::string(FanHelperIDs::installFolder) + "/" + FanHelperIDs::programName;
}

// The helper root is to run: this binary where it lies when only root can change it, else a copy.
std::optional<std::string> placeProgram(std::string& program) {
    // Sets program to what the unit should run: the running binary's real path when it passes
    // untrustedProgram. Otherwise it is a copy, written atomically at 0755 into the install folder
    // once that folder and its parents pass, and checked again after writing.
    char real[PATH_MAX];
    if (!::realpath("/proc/self/exe", real)) {
        return std::string("cannot find this program: ") + std::strerror(errno);
    }
    program = real;
    if (!untrustedProgram(program)) {
        return std::nullopt;
    }
    auto bytes = platform::readFile("/proc/self/exe");
    if (!bytes) {
        return "cannot read " + program;
    }
    std::string folder = FanHelperIDs::installFolder;
    if (!platform::createDirectories(folder, 0755)) {
        return "cannot make " + folder + ": " + std::strerror(errno);
    }
    if (auto why = untrustedFolders(folder)) {
        return *why;
    }
    program = copiedProgram();
    if (!platform::writeFileAtomically(program, *bytes, 0755)) {
        return "cannot write " + program + ": " + std::strerror(errno);
    }
    return untrustedProgram(program);
}

} // namespace

// The realpath comparison refuses any path not already in resolved form, such as one holding ".."
// or passing through a link, even when its target would pass.
std::optional<std::string> untrustedProgram(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return path + " is not an absolute path";
    }
    if (path.find_first_not_of(kPlain) != std::string::npos) {
        return path + " holds characters a unit's command line would have to quote";
    }
    char real[PATH_MAX];
    if (!::realpath(path.c_str(), real)) {
        return path + ": " + std::strerror(errno);
    }
    if (path != real) {
        return path + " goes through a link or a relative part";
    }
    if (auto why = notRootsAlone(path, false)) {
        return why;
    }
    return untrustedFolders(folderOf(path));
}

std::string unitText(const std::string& program, uid_t owner) {
    std::istringstream in{std::string(unitTemplate)};
    std::string out, line;
    while (std::getline(in, line)) {
        // Lines starting with '#' are copied as they are; in the rest every "{program}" and
        // "{owner}" is replaced. The search resumes after the inserted text, so a value holding a
        // key is not expanded again. With owner 1000, "{owner}" becomes "1000".
        if (line.empty() || line[0] != '#') {
            for (auto [key, value] : {std::pair<std::string, std::string>{"{program}", program},
                                      {"{owner}", std::to_string(owner)}}) {
                for (auto at = line.find(key); at != std::string::npos;
                     at = line.find(key, at + value.size())) {
                    line.replace(at, key.size(), value);
                }
            }
        }
        out += line + "\n";
    }
    return out;
}

std::optional<uid_t> requestingUser() {
    // PKEXEC_UID is read before SUDO_UID. An unset or empty one is skipped, but a malformed one
    // gives nothing instead of trying the next.
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
        const char* text = std::getenv(name);
        if (!text || !*text) {
            continue;
        }
        char* end = nullptr;
        errno = 0;
        unsigned long v = std::strtoul(text, &end, 10);
        // strtoul accepts a minus sign and wraps the value, hence the '-' check. Trailing text
        // such as "1000x" and values above UINT_MAX - 1 are refused too.
        if (*end != '\0' || errno != 0 || text[0] == '-' || v > UINT_MAX - 1) {
            return std::nullopt;
        }
        return uid_t(v);
    }
    return std::nullopt;
}

int install(FILE* out, FILE* err, const InstallPaths& paths) {
    if (!asRoot(err)) {
        return 1;
    }
    auto owner = requestingUser();
    if (!owner) {
        std::fprintf(err, "error: run this through pkexec, which names the user the helper serves\n");
        return 1;
    }
    std::string program;
    if (auto why = placeProgram(program)) {
        std::fprintf(err, "error: %s\n", why->c_str());
        return 1;
    }
    if (!platform::writeFileAtomically(unitPath(paths), unitText(program, *owner), 0644)) {
        std::fprintf(err, "error: cannot write %s: %s\n", unitPath(paths).c_str(), std::strerror(errno));
        return 1;
    }
    // The reload comes first so systemd reads the unit file just written before enable --now
    // starts it. The first failing step ends the install.
    for (auto step : {std::vector<std::string>{"daemon-reload"},
                      std::vector<std::string>{"enable", "--now", FanHelperIDs::unitName}}) {
        if (auto why = systemctl(paths, step)) {
            std::fprintf(err, "error: %s\n", why->c_str());
            return 1;
        }
    }
    std::fprintf(out, "installed %s for user %u\n", program.c_str(), unsigned(*owner));
    return 0;
}

int uninstall(FILE* out, FILE* err, const InstallPaths& paths) {
    if (!asRoot(err)) {
        return 1;
    }
    // A unit that is not loaded cannot be disabled; removing it is what matters.
    systemctl(paths, {"disable", "--now", FanHelperIDs::unitName});
    // A unit file that is already gone is not an error, so uninstall can run again after a partial
    // one.
    if (::unlink(unitPath(paths).c_str()) != 0 && errno != ENOENT) {
        std::fprintf(err, "error: cannot remove %s: %s\n", unitPath(paths).c_str(), std::strerror(errno));
        return 1;
    }
    // The reload follows the file's removal, and only then are the copy and the install folder
    // removed. Neither result is checked, and rmdir leaves the folder when it is not empty.
    if (auto why = systemctl(paths, {"daemon-reload"})) {
        std::fprintf(err, "error: %s\n", why->c_str());
        return 1;
    }
    ::unlink(copiedProgram().c_str());
    ::rmdir(FanHelperIDs::installFolder);
    std::fprintf(out, "uninstalled\n");
    return 0;
}

// Starts the unit already written, without rewriting it or checking the program it runs.
int enable(FILE* out, FILE* err, const InstallPaths& paths) {
    if (!asRoot(err)) {
        return 1;
    }
    if (auto why = systemctl(paths, {"enable", "--now", FanHelperIDs::unitName})) {
        std::fprintf(err, "error: %s\n", why->c_str());
        return 1;
    }
    std::fprintf(out, "enabled\n");
    return 0;
}

} // namespace welmo::fanhelper
