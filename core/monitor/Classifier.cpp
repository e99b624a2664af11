/*
 * Sorts the processes of one table into system, the owner's apps, AI agents, their tasks and AI
 * infrastructure. The constructor does the work shared by every verdict: it lowercases the AI app
 * names, indexes the agent commands by first byte, walks this program's own chain of parents,
 * marks every agent in the table and picks the nearest agent above this program. decide() then
 * tries its rules in a fixed order, each one final: another user, this program's own chain,
 * agents, descendants of agents, the desktop session, AI apps, then bundles and install paths.
 */
#include "core/monitor/Classifier.hpp"

#include "core/monitor/AgentRule.hpp"
#include "platform/DesktopEntries.hpp"
#include "platform/DesktopSession.hpp"

#include <algorithm>
#include <cctype>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

namespace welmo {

namespace {

const char* const kSimulatorPart = "/CoreSimulator/";
const char* const kSimulatorBundle = "/Applications/Xcode.app/Contents/Developer/Applications/Simulator.app";
const char* const kSystemPrefixes[] = {
    "/System/",
    "/usr/",
    "/bin/",
    "/sbin/",
    "/Library/Apple/",
    "/private/",
    "/Library/Developer/CommandLineTools/",
};
const char* const kSystemBundlePrefixes[] = {"/System/Library/", "/Library/Apple/"};

bool startsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Full Unicode lower case, as names of applications are not all ASCII ("Ärzte" matches "ärzte").
std::string lower(std::string s) {
    // Pure ASCII is lowercased byte by byte without going through ICU.
    if (std::all_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80; })) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    }
    std::string out;
    // Other text goes through ICU with the root locale, so no language's special rules apply.
    icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

} // namespace

Classifier::Classifier(WelmoConfig cfg, Readings table, int32_t pid,
                       std::shared_ptr<const platform::ProcessInfo> processes)
    : config(std::move(cfg)), readings(std::move(table)), me(uint32_t(::getuid())),
      processes_(std::move(processes)) {
    // Marks the first byte of each agent command, with slot 256 for an empty command, so
    // isAgentProcess can skip the set lookup for most names.
    commands.insert(config.agentCommands.begin(), config.agentCommands.end());
    for (const auto& command : commands) {
        commandStarts[command.empty() ? 256 : size_t(uint8_t(command[0]))] = true;
    }
    for (const auto& app : config.aiApps) {
        apps.insert(lower(app));
    }
    std::vector<int32_t> chain;
    // Walks up from pid through its parents while the pid is 2 or above. pid itself joins the
    // chain even when the table lacks it. The walk stops at a repeated pid, which ends a loop of
    // parents, or at a parent not in the table.
    for (int32_t current = pid; current >= 2;) {
        if (!selfChain.insert(current).second) {
            break;
        }
        chain.push_back(current);
        const ProcessReading* r = find(current);
        if (!r) {
            break;
        }
        current = r->ppid;
    }
    for (const auto& [p, reading] : readings) {
        if (isAgentProcess(reading)) {
            agents.insert(p);
        }
    }
    // The chain runs from pid upward, so myAgent is the nearest agent among this program and its
    // ancestors.
    for (int32_t p : chain) {
        if (agents.count(p)) {
            myAgent = p;
            break;
        }
    }
}

bool Classifier::adoptedByReaper(int32_t ppid) const {
    // Without process information only pid 1 counts as the reaper.
    return processes_ ? processes_->isReaper(ppid) : ppid == 1;
}

const ProcessReading* Classifier::find(int32_t pid) const {
    auto it = readings.find(pid);
    return it == readings.end() ? nullptr : &it->second;
}

bool Classifier::isAgentProcess(const ProcessReading& r) const {
    // The same rule as AgentRule::isAgent, but through the set of commands and the first-byte
    // filter built in the constructor.
    if (commandStarts[r.name.empty() ? 256 : size_t(uint8_t(r.name[0]))] && commands.count(r.name)) {
        return true;
    }
    return AgentRule::isInterpreter(r.name) && AgentRule::hasMarker(config, r.arguments);
}

bool Classifier::bundleIsAIApp(const std::string& path) const {
    // A bundle in the path decides by its lowercased name alone; desktop entries are asked only
    // about absolute paths without one.
    if (auto bundle = ProcessTable::appBundle(path)) {
        return apps.count(lower(ProcessTable::bundleName(*bundle))) > 0;
    }
    // A desktop application by the name it shows or the name of its folder or program.
    if (!startsWith(path, "/")) {
        return false;
    }
    auto app = platform::desktopEntries()->applicationOf(path);
    return app && (apps.count(lower(app->name)) || apps.count(lower(ProcessTable::bundleName(app->path))));
}

bool Classifier::isAIApp(const ProcessReading& r) const {
    if (bundleIsAIApp(r.path)) {
        return true;
    }
    // A process launched on behalf of another is also judged by the responsible process's path,
    // when that process is in the table.
    if (r.responsiblePid != r.pid) {
        if (const ProcessReading* responsible = find(r.responsiblePid)) {
            return bundleIsAIApp(responsible->path);
        }
    }
    return false;
}

std::optional<int32_t> Classifier::agentAncestor(const ProcessReading& r) const {
    // A walk longer than the table has come back to a process it passed: a loop of parents.
    size_t steps = 0;
    // Starts at the parent, so r is never its own owner; a parent missing from the table ends the
    // walk with no owner.
    for (int32_t current = r.ppid; current >= 2;) {
        if (++steps > readings.size()) {
            return std::nullopt;
        }
        const ProcessReading* parent = find(current);
        if (!parent) {
            return std::nullopt;
        }
        if (agents.count(current)) {
            return current;
        }
        current = parent->ppid;
    }
    return std::nullopt;
}

std::optional<std::string> Classifier::owningBundle(const ProcessReading& r, const Readings& table) {
    // Any path inside the simulator's folder belongs to the simulator's bundle.
    if (r.path.find(kSimulatorPart) != std::string::npos) {
        return std::string(kSimulatorBundle);
    }
    auto it = table.find(r.responsiblePid);
    // The responsible process is tried first and r itself second; without a responsible entry both
    // are r.
    const ProcessReading& s = it == table.end() ? r : it->second;
    // Command lines count only when they begin with "/".
    for (const std::string* candidate : {&s.path, &s.arguments, &r.path, &r.arguments}) {
        if (startsWith(*candidate, "/")) {
            if (auto bundle = ProcessTable::appBundle(*candidate)) {
                return bundle;
            }
        }
    }
    // Without a bundle, the desktop entries' application of the executable (never of a command
    // line, whose first word may be anything).
    auto entries = platform::desktopEntries();
    for (const std::string* candidate : {&s.path, &r.path}) {
        if (startsWith(*candidate, "/")) {
            if (auto app = entries->applicationOf(*candidate)) {
                return app->path;
            }
        }
    }
    return std::nullopt;
}

Classifier::Verdict Classifier::verdict(const ProcessReading& r, std::optional<int32_t> lineageAgent) const {
    return decide(r, lineageAgent, nullptr);
}

// A caller that knows the owning bundle passes it, even when empty, and decide() does not look it
// up again.
Classifier::Verdict Classifier::verdict(const ProcessReading& r, std::optional<int32_t> lineageAgent,
                                        const std::optional<std::string>& bundle) const {
    return decide(r, lineageAgent, &bundle);
}

Classifier::Verdict Classifier::decide(const ProcessReading& r, std::optional<int32_t> lineageAgent,
                                       const std::optional<std::string>* known) const {
    // Processes of other users are the system's, before any other rule.
    if (r.uid != me) {
        return {ProcessCategory::system};
    }
    // This program's own ancestors are never tasks: an agent or AI app among them is an agent, and
    // the rest is infrastructure.
    if (selfChain.count(r.pid)) {
        if (isAgentProcess(r) || bundleIsAIApp(r.path)) {
            return {ProcessCategory::aiAgent};
        }
        return {ProcessCategory::aiInfra};
    }
    if (agents.count(r.pid) || isAgentProcess(r)) {
        return {ProcessCategory::aiAgent};
    }

    std::optional<int32_t> owner = agentAncestor(r);
    bool orphaned = false;
    // A task whose agent session ended was adopted by the reaper; the lineage remembers who started it.
    if (!owner && lineageAgent && adoptedByReaper(r.ppid)) {
        owner = lineageAgent;
        const ProcessReading* agent = find(*lineageAgent);
        orphaned = !(agent && isAgentProcess(*agent));
    }
    if (owner) {
        // A task whose name or command line contains "mcp", in any case, is infrastructure rather
        // than a task.
        bool plumbing = lower(r.name + " " + r.arguments).find("mcp") != std::string::npos;
        return {plumbing ? ProcessCategory::aiInfra : ProcessCategory::aiTask, owner, orphaned};
    }

    // The window manager, the panel and the rest of the desktop session are the system's, even where
    // a desktop entry names them.
    if (platform::isDesktopSessionProgram(r.name, r.arguments)) {
        return {ProcessCategory::system};
    }
    if (isAIApp(r)) {
        return {ProcessCategory::aiAgent};
    }
    std::optional<std::string> found;
    // The lookup runs only when no bundle was passed in; found keeps its result alive for the
    // reference.
    const std::optional<std::string>& bundle = known ? *known : (found = owningBundle(r, readings));
    if (bundle) {
        // A bundle under the system's library folders is the system's; any other bundle is the
        // owner's app.
        bool system = std::any_of(std::begin(kSystemBundlePrefixes), std::end(kSystemBundlePrefixes),
                                  [&](const char* prefix) { return startsWith(*bundle, prefix); });
        return {system ? ProcessCategory::system : ProcessCategory::userApp};
    }
    // With no path known, the process counts as system.
    if (r.path.empty()) {
        return {ProcessCategory::system};
    }
    // Without a bundle the install path decides: under a system prefix it is the system's,
    // anywhere else the owner's.
    bool system = std::any_of(std::begin(kSystemPrefixes), std::end(kSystemPrefixes),
                              [&](const char* prefix) { return startsWith(r.path, prefix); });
    return {system ? ProcessCategory::system : ProcessCategory::userApp};
}

} // namespace welmo
