/*
 * Builds a readable diagnosis of how the classifier treats one process. explanation looks the pid
 * up in the classifier's own table and gathers its identity, path, arguments, responsible process,
 * owning bundle, the agent and AI-app tests and the final verdict into lines. explain builds a
 * fresh classifier from the loaded configuration and a new table read, with the caller's own pid,
 * and asks it.
 */
#include "core/common/Numbers.hpp"
#include "core/monitor/Classifier.hpp"
#include "core/monitor/ProcessTable.hpp"

#include <unistd.h>

namespace welmo {

namespace {

std::string number(int64_t n) {
    return welmo::formatInteger(n);
}

std::string orDash(const std::optional<int32_t>& pid) {
    return pid ? number(*pid) : "-";
}

} // namespace

std::string Classifier::explanation(int32_t pid) const {
    const ProcessReading* r = find(pid);
    if (!r) {
        return "no such pid";
    }
    // Null when the responsible pid is not in this table, which prints as "?" below.
    const ProcessReading* responsible = find(r->responsiblePid);
    auto bundle = owningBundle(*r, readings);
    // The verdict is taken with no lineage agent, so it shows what the table alone decides for
    // this process.
    Verdict v = verdict(*r, std::nullopt);

    std::string out =
        r->name + " pid " + number(r->pid) + " ppid " + number(r->ppid) + " uid " + number(r->uid);
    out += "\npath: " + r->path;
    out += "\nargs: " + r->arguments;
    out += "\nresponsible: " + number(r->responsiblePid) + " " + (responsible ? responsible->path : "?");
    out += "\nowning bundle: " + bundle.value_or("-");
    out += std::string("\nagent CLI: ") + (isAgentProcess(*r) ? "true" : "false");
    out += std::string(", AI app: ") + (isAIApp(*r) ? "true" : "false");
    out += ", agent ancestor: " + orDash(agentAncestor(*r));
    out += "\n→ " + std::string(rawValue(v.category));
    if (v.agentPid) {
        out += " (agent " + number(*v.agentPid) + (v.orphaned ? ", orphaned" : "") + ")";
    }
    out += "; my agent: " + orDash(myAgent);
    return out;
}

std::string Classifier::explain(int32_t pid) {
    Classifier classifier(WelmoConfig::load(), ProcessTable::read(2.0), int32_t(::getpid()));
    return classifier.explanation(pid);
}

} // namespace welmo
