#include "Probe.hpp"

#include <cstdio>
#include <map>

namespace {
std::map<std::string, ProbeCommand*>& registry() {
    static std::map<std::string, ProbeCommand*> commands;
    return commands;
}
} // namespace

ProbeCommand::ProbeCommand(std::string n, std::string u, Run r) : name(std::move(n)), usage(std::move(u)), run(std::move(r)) {
    registry()[name] = this;
}

int main(int argc, char** argv) {
    if (argc < 2 || !registry().count(argv[1])) {
        std::fprintf(stderr, "usage: welmo-probe COMMAND [ARGS]\n");
        for (const auto& [name, cmd] : registry()) {
            std::fprintf(stderr, "  %s %s\n", name.c_str(), cmd->usage.c_str());
        }
        return 2;
    }
    return registry()[argv[1]]->run(std::vector<std::string>(argv + 2, argv + argc));
}
