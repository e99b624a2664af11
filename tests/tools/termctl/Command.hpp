#pragma once
// One subcommand of termctl: its name, a usage line and what it runs.

#include <functional>
#include <string>
#include <vector>

namespace welmo::termctl {

using Args = std::vector<std::string>;

struct Command {
    std::string name;
    std::string usage;
    std::function<int(const Args&)> run; // the arguments after the command's name
};

// Every command the tool knows; a new command adds itself here.
std::vector<Command> commands();

int mirrorCommand(const Args& args);

} // namespace welmo::termctl
