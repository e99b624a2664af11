#pragma once
// Whether this account can run the sessions of a real session host.

#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace welmo::hosttest {

// Sessions run the user's login shell; an account without one (nologin) cannot run commands.
inline bool loginShellRunsCommands() {
    const passwd* pw = ::getpwuid(::getuid());
    std::string shell = pw && pw->pw_shell && *pw->pw_shell ? pw->pw_shell : "/bin/zsh";
    std::string name = shell.substr(shell.rfind('/') + 1);
    return ::access(shell.c_str(), X_OK) == 0 && name != "nologin" && name != "false";
}

#define SKIP_WITHOUT_A_LOGIN_SHELL()                                                                         \
    if (!loginShellRunsCommands()) {                                                                         \
        GTEST_SKIP() << "this account's login shell runs no commands";                                       \
    }

} // namespace welmo::hosttest
