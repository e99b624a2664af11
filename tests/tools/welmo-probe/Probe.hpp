#pragma once
// welmo-probe: a test tool that prints what the monitoring core sees on this machine.
// A subcommand is a file with `static ProbeCommand x{"name", "usage", run};`.

#include <functional>
#include <string>
#include <vector>

struct ProbeCommand {
    using Run = std::function<int(const std::vector<std::string>& args)>;
    ProbeCommand(std::string name, std::string usage, Run run);
    std::string name;
    std::string usage;
    Run run;
};
