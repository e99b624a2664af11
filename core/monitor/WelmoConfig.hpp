#pragma once
// The classification lists: how AI tools are recognised and what is never offered for quitting.
// They live in the store's "config.json", which only the owner or another program writes.

#include "core/common/Record.hpp"

#include <optional>
#include <string>
#include <vector>

namespace welmo {

struct WelmoConfig {
    // Exact process names of agent command-line tools.
    std::vector<std::string> agentCommands;
    // Substrings of a command line that reveal an agent under a script interpreter.
    std::vector<std::string> agentArgumentMarkers;
    // Names of AI desktop applications, compared with a bundle's name without case.
    std::vector<std::string> aiApps;
    // Bundle identifiers never offered as quit candidates.
    std::vector<std::string> neverSuggest;
    // Where the cleanup preview looks for build folders; absent means its own defaults.
    std::optional<std::vector<std::string>> projectRoots;

    // The built-in lists, made once and shared.
    static const WelmoConfig& defaults();
    // The store's "config.json"; the whole defaults when the file is missing or unusable.
    static WelmoConfig load();
    // The same rules for a given file.
    static WelmoConfig load(const std::string& file);
    // Why the store's "config.json" (or the given file) gives the defaults though it is there: it
    // cannot be read or does not decode. Nothing when it is missing or usable.
    static std::optional<std::string> problem();
    static std::optional<std::string> problem(const std::string& file);
    // The same, as the owner reads it in the panel.
    static std::optional<std::string> problemRu();
    static std::optional<std::string> problemRu(const std::string& file);

    bool operator==(const WelmoConfig&) const = default;
};

WELMO_RECORD(WelmoConfig);

} // namespace welmo
