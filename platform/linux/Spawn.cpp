/*
 * Starts programs detached: in a new session, with stdin, stdout and stderr on /dev/null, no
 * blocked signals and default signal handlers. A detached thread waits for each child so that it
 * is reaped. spawnStrings turns an argument list into the null-terminated char* array posix_spawn
 * takes.
 */
#include "platform/Spawn.hpp"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace welmo::platform {

// The pointers point into the given strings, so those strings must stay alive and unchanged while
// the array is used.
std::vector<char*> spawnStrings(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (const auto& s : strings) {
        out.push_back(const_cast<char*>(s.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

// Whatever the parent blocks or handles, the child starts with no blocked signals and every signal
// at its default.
SpawnAttributes::SpawnAttributes(short flags) {
    posix_spawnattr_init(&attr_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, short(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

SpawnAttributes::~SpawnAttributes() {
    posix_spawnattr_destroy(&attr_);
}

bool spawnDetached(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    SpawnAttributes attributes(POSIX_SPAWN_SETSID);
    auto argv = spawnStrings(arguments);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so arguments[0] must already be a path to the program.
    int rc = ::posix_spawn(&pid, arguments[0].c_str(), &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return false;
    }
    // Waits for the child so it leaves no zombie, retrying when interrupted.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace welmo::platform
