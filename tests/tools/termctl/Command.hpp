#pragma once
// One subcommand of termctl: its name, a usage line and what it runs.

#include <functional>
#include <string>
#include <vector>

namespace termctl {

using Args = std::vector<std::string>;

struct Command {
    std::string name;
    std::string usage;
    std::function<int(const Args&)> run; // the arguments after the command's name
};

// Every command the tool knows; a new command adds itself here.
std::vector<Command> commands();

int mirrorCommand(const Args& args);
int frameCommand(const Args& args);
int talkCommand(const Args& args);
int attachCommand(const Args& args);
extern const char* const kFrameUsage;
extern const char* const kTalkUsage;
extern const char* const kAttachUsage;

} // namespace termctl
