/*
 * Keeps the shell startup scripts in the store's "shell-integration" folder and decides, for each
 * shell launch, which extra arguments and environment variables make bash or zsh load them. The
 * switch is only whether the "disabled" marker file exists, and install writes the scripts
 * regardless of it. bashArguments gives an init file to a bash whose script is present, and
 * environment builds on that answer. For that bash it sets a login flag; for zsh it points ZDOTDIR
 * at the folder holding the shim and saves any ZDOTDIR it was given.
 */
#include "term/shell/ShellIntegration.hpp"

#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"

#include <sys/stat.h>

namespace welmo::ShellIntegration {
namespace {

// "/usr/bin/bash" gives "bash"; a path without a slash comes back whole, and one ending in "/"
// gives "".
std::string lastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// stat follows links, so a link to a regular file counts, while a directory or a missing path does
// not.
bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string bashScriptPath() {
    return directory() + "/bash/tovik-welmo.bash";
}

} // namespace

std::string directory() {
    return WelmoStore::path("shell-integration");
}

bool isEnabled() {
    return !platform::pathExists(directory() + "/disabled");
}

void setEnabled(bool on) {
    platform::createDirectories(directory(), 0700);
    if (on) {
        platform::removePath(directory() + "/disabled");
    } else {
        // An empty file is enough, since isEnabled checks only whether the path exists.
        WelmoStore::writeBytes(directory() + "/disabled", "");
    }
}

void install() {
    std::string dir = directory();
    platform::createDirectories(dir + "/zsh", 0700);
    WelmoStore::writeBytes(dir + "/zsh/.zshenv", zshenvShim());
    WelmoStore::writeBytes(dir + "/zsh/tovik-welmo.zsh", zshScript());
    platform::createDirectories(dir + "/bash", 0700);
    WelmoStore::writeBytes(bashScriptPath(), bashScript());
}

std::optional<std::vector<std::string>> bashArguments(const std::string& shell) {
    std::string script = bashScriptPath();
    // The file check means a bash is never pointed at an init file that is not there; it then
    // starts plainly.
    if (!isEnabled() || lastComponent(shell) != "bash" || !isFile(script)) {
        return std::nullopt;
    }
    return std::vector<std::string>{"--init-file", script};
}

std::map<std::string, std::string> environment(const std::string& shell,
                                               const std::map<std::string, std::string>& given) {
    std::map<std::string, std::string> add;
    if (bashArguments(shell)) {
        // Tells the bash script to read the login startup files instead of ~/.bashrc.
        add.emplace("TOVIK_WELMO_LOGIN", "1");
    } else if (isEnabled() && lastComponent(shell) == "zsh" && isFile(directory() + "/zsh/.zshenv")) {
        // zsh reads .zshenv from ZDOTDIR first, so pointing ZDOTDIR here makes zsh run the shim.
        add["ZDOTDIR"] = directory() + "/zsh";
        // A ZDOTDIR absent from `given` is not saved, and the shim then unsets ZDOTDIR so zsh
        // falls back to HOME.
        if (auto it = given.find("ZDOTDIR"); it != given.end()) {
            add["TOVIK_ORIG_ZDOTDIR"] = it->second;
        }
    }
    return add;
}

} // namespace welmo::ShellIntegration
