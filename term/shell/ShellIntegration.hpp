#pragma once
// Startup scripts that make the shells of the session host mark their prompts, commands, exit
// statuses and current directory in their output (OSC 133 A, C, D and OSC 7), and the switch
// that turns them off: the marker file "disabled" in the "shell-integration" folder of the store.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace welmo::ShellIntegration {

std::string directory();

// Read afresh on every call, so the application and the host see one switch.
bool isEnabled();
// Errors are ignored.
void setEnabled(bool on);

// Writes the three scripts whatever the switch says; each step independent of the others.
void install();

// "--init-file" and the bash script for a bash with integration on; nothing otherwise.
std::optional<std::vector<std::string>> bashArguments(const std::string& shell);

// The variables to add to `environment` (the shell's environment without them) for this shell.
std::map<std::string, std::string> environment(const std::string& shell,
                                               const std::map<std::string, std::string>& environment);

// The script texts as written.
std::string zshenvShim();
std::string zshScript();
std::string bashScript();

} // namespace welmo::ShellIntegration
