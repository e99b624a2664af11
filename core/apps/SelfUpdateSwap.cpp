#include "core/apps/SelfUpdateSwap.hpp"

#include "core/apps/SelfUpdateDownload.hpp"
#include "platform/Files.hpp"
#include "platform/Spawn.hpp"

#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace welmo::SelfUpdate {

namespace {

// Waits up to about 30 s for the application to end. Puts a parked whole copy back when the
// installed place holds none (an earlier swap was cut off). Then, only when both the installed and
// the staged bundle are whole: parks the installed one, moves the staged one in (or the parked one
// back), and deletes the parked one only after the new one is in place. Every move is a rename in
// one folder ("mv -T", never into an existing folder), so nothing is ever half copied.
constexpr const char* firstLines =
    "i=0; while kill -0 \"$3\" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
    "whole() { [ -f \"$1/Contents/Info.plist\" ] && [ -f \"$1/Contents/MacOS/Tovik Welmo\" ] && "
    "[ -x \"$1/Contents/MacOS/Tovik Welmo\" ]; }\n"
    "if ! whole \"$1\" && whole \"$4\"; then rm -rf \"$4.broken\"; mv -T \"$1\" \"$4.broken\" 2>/dev/null; "
    "mv -T \"$4\" \"$1\" && rm -rf \"$4.broken\"; fi\n"
    "if whole \"$1\" && whole \"$2\"; then rm -rf \"$4\"\n"
    "  if mv -T \"$1\" \"$4\"; then if mv -T \"$2\" \"$1\"; then rm -rf \"$4\"; else mv -T \"$4\" \"$1\"; "
    "fi; fi\n"
    "fi\n";

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

} // namespace

std::string swapScript(bool relaunch) {
    std::string script = std::string(firstLines) + relaunchLine;
    if (!relaunch) {
        replaceAll(script, relaunchLine, "true");
    }
    return script;
}

pid_t swapAndRelaunch(const std::string& installedApp, const std::string& stagedApp, int32_t pid,
                      bool relaunch) {
    std::string folder = platform::parentPath(installedApp);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) {
        throw Failure(folder + " is not writable");
    }
    restoreParkedApp(installedApp);
    // Every move of the script must be a rename: the staged copy waits beside the installed one.
    std::string staging = stagingFolder(installedApp);
    std::string home = platform::joinPath(staging, "new/Tovik Welmo.app");
    if (stagedApp != home) {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        if (!platform::createDirectories(platform::parentPath(home), 0700) ||
            ::rename(stagedApp.c_str(), home.c_str()) != 0) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot move " + stagedApp + " beside " + installedApp);
        }
    }

    std::string script = swapScript(relaunch);
    std::string parked = platform::joinPath(staging, "old.app");
    std::string pidText = std::to_string(pid);
    std::vector<std::string> words = {"/bin/sh", "-c", script, "swap", installedApp, home, pidText, parked};
    // Its own session, so that the application's end (or its process group's) does not end it too.
    platform::SpawnAttributes attributes(POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    auto argv = platform::spawnStrings(words);
    pid_t child = 0;
    int rc = posix_spawn(&child, "/bin/sh", &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "/bin/sh");
    }
    return child;
}

} // namespace welmo::SelfUpdate
