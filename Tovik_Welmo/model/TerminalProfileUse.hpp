#pragma once
// What the terminal client takes from a profile when it starts a session: its id (which the pane
// keeps), the command instead of the login shell, and the rule for the start folder.

#include <string>

namespace welmo {

struct TerminalSessionProfile {
    std::string id;
    std::string command;       // empty: the login shell
    std::string directory;     // "home", "reuse" or "path"; anything else counts as "home"
    std::string directoryPath; // for "path"; a leading "~" is the home folder
};

} // namespace welmo
