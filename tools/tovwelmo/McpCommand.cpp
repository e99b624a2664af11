// `tovwelmo mcp`: the MCP server that AI tools start over standard input and output. Each tool is
// a thin layer over the operation the command line runs, with the same checks and texts; a fault
// the operation throws becomes the tool's error result in its own words.

#include "BuildInfo.hpp"
#include "Commands.hpp"
#include "core/ai/McpServer.hpp"

#include <csignal>
#include <cstdint>
#include <unistd.h>

namespace welmo::tovwelmo {

namespace {

// The schemas below repeat these bounds as literals (600 for timeout_s), so a change to either
// constant must also be made in the schema text, or clients are told one range while another is
// enforced.
constexpr double kDefaultWait = 45;  // under the 60 s a client commonly waits for an answer
constexpr double kLongestWait = 600; // a client that waits longer says so with timeout_s

// The text is the value rendered as JSON; isError marks the result as a failed call while still
// carrying that JSON, as the kill tool does when its stop is refused.
Mcp::ToolResult jsonResult(const Compact::Value& value, bool isError = false) {
    return {Compact::jsonText(value), isError};
}

// Each schema is parsed when its tool is built, that is on every call of mcpTools, not once per
// request.
Compact::Value schema(const char* text) {
    return *welmo::json::parse(text);
}

// The sources are captured by value, so the handler stays valid after the caller's StatusSources
// is gone.
Mcp::Tool statusTool(const StatusSources& statusSources) {
    return {"status",
            "The machine's load now, as compact JSON: level (ok, busy, overloaded, critical) with its "
            "reasons, advice for AI tools, recommended parallel jobs and build threads, CPU, memory, disks, "
            "health, the heaviest processes and your own AI tasks. Call it before heavy work such as "
            "builds, test runs or sub-agents.",
            schema(R"json({"type": "object", "additionalProperties": false, "properties": {
                "top": {"type": "integer", "minimum": 0, "maximum": 1000,
                        "description": "how many of the heaviest processes and AI tasks to list (10 unless given)"}}})json"),
            [statusSources](const Compact::Value& arguments, const Mcp::Cancellation&) -> Mcp::ToolResult {
                // The accepted names are exactly the schema's properties.
                Mcp::Arguments a(arguments, {"top"});
                StatusRequest request;
                // With no top the request keeps its default of 10; a given value must lie in
                // 0..kMostTop, the same 1000 the schema states.
                request.top = int(a.integer("top", 0, kMostTop).value_or(request.top));
                auto answer = statusAnswer(request, statusSources);
                // A failed status still returns its text, the explanation, flagged as an error
                // rather than thrown.
                return {answer.text, !answer.ok};
            },
            // Never busy behind long waits: it answers within one sample.
            true};
}

Mcp::Tool waitTool(const Sources& sources) {
    return {"wait_for_capacity",
            "Waits until the machine's load is below overloaded, looking every 3 s, at most timeout_s "
            "seconds (45 unless given). Answers ready, the level, how long it waited, the reasons and the "
            "advice. Call it instead of starting heavy work on an overloaded machine.",
            schema(R"json({"type": "object", "additionalProperties": false, "properties": {
                "timeout_s": {"type": "number", "minimum": 0, "maximum": 600,
                              "description": "the longest wait in seconds (45 unless given)"}}})json"),
            [sources](const Compact::Value& arguments, const Mcp::Cancellation& cancel) {
                // With no timeout_s the wait lasts at most 45 s; for example, a timeout of 120
                // allows about 40 looks at the 3 s pace the description gives.
                Mcp::Arguments a(arguments, {"timeout_s"});
                double timeout = a.number("timeout_s", 0, kLongestWait).value_or(kDefaultWait);
                // A cancelled wait ends at once and gives its slot back.
                Sources waiting = sources;
                // The copy swaps only the sleep, so the shared sources keep theirs. The reference
                // to cancel is sound because waitForCapacity finishes before this handler returns.
                waiting.sleep = [&cancel](double seconds) { cancel.sleep(seconds); };
                // A wait that ends without capacity is still a normal result; readiness is told in
                // the JSON, never through isError.
                return jsonResult(AIOperations::waitForCapacity(timeout, waiting).json);
            }};
}

Mcp::Tool killTool(const Sources& sources) {
    return {
        "kill_ai_process",
        "Stops an AI task of your own session (a build, test run, server or other process an AI tool "
        "started) with its AI-task descendants: a polite stop first, a forced one when force is true or "
        "it does not end. The owner's programs, AI tools themselves, system processes and the tasks of "
        "other live AI sessions are refused with the reason.",
        schema(R"json({"type": "object", "additionalProperties": false, "required": ["pid"], "properties": {
                "pid": {"type": "integer", "minimum": 1, "maximum": 2147483647, "description": "the process to stop"},
                "force": {"type": "boolean", "description": "end it at once with SIGKILL (false unless given)"},
                "reason": {"type": "string", "description": "why, for the owner's log"}}})json"),
        [sources](const Compact::Value& arguments, const Mcp::Cancellation&) {
            Mcp::Arguments a(arguments, {"pid", "force", "reason"});
            // The range 1..INT32_MAX, the schema's 2147483647, is why the int32_t cast below
            // cannot overflow.
            auto pid = a.integer("pid", 1, INT32_MAX);
            // The schema already requires pid, but an absent value is refused here too before any
            // stop is tried.
            if (!pid) {
                throw Mcp::BadArgument("pid is required");
            }
            // Without force the stop is the polite one first; without reason the log gets an empty
            // text.
            auto result = AIOperations::stop(int32_t(*pid), a.flag("force").value_or(false),
                                             a.text("reason").value_or(""), sources);
            // A refused stop, for instance of another live session's task, comes back as JSON with
            // isError set.
            return jsonResult(welmo::json::toValue(result), !result.ok);
        }};
}

Mcp::Tool suggestQuitTool(const Sources& sources) {
    return {
        "suggest_quit_apps",
        "Asks the owner to quit running programs of theirs (not AI tasks) that load the machine; the "
        "owner decides in Tovik Welmo. Name each by its name, bundle identifier or path, or the pid of "
        "one of its processes. Never quit or kill them yourself. Answers the request's id.",
        schema(
            R"json({"type": "object", "additionalProperties": false, "required": ["reason", "apps"], "properties": {
                "reason": {"type": "string", "description": "why, in a sentence the owner reads"},
                "apps": {"type": "array", "minItems": 1, "items": {"type": ["string", "integer"]},
                         "description": "the programs to quit: names, bundle identifiers or paths, or pids"}}})json"),
        [sources](const Compact::Value& arguments, const Mcp::Cancellation&) {
            Mcp::Arguments a(arguments, {"reason", "apps"});
            auto reason = a.requiredText("reason");
            // Unlike item_ids, apps is read with true, which pairs with the schema letting its
            // items be integers (pids) as well as strings.
            auto apps = a.requiredTexts("apps", true);
            return jsonResult(AIOperations::suggestQuit(reason, apps, sources));
        }};
}

Mcp::Tool suggestCleanupTool(const Sources& sources) {
    return {
        "suggest_cleanup",
        "Asks the owner to clean cleanup items, named by the ids that cleanup_preview lists; the owner "
        "picks and Tovik Welmo removes them under its safety rules. Never delete files yourself. "
        "Answers the request's id.",
        schema(
            R"json({"type": "object", "additionalProperties": false, "required": ["reason", "item_ids"], "properties": {
                "reason": {"type": "string", "description": "why, in a sentence the owner reads"},
                "item_ids": {"type": "array", "minItems": 1, "items": {"type": "string"},
                             "description": "the cleanup items' ids"}}})json"),
        [sources](const Compact::Value& arguments, const Mcp::Cancellation&) {
            Mcp::Arguments a(arguments, {"reason", "item_ids"});
            auto reason = a.requiredText("reason");
            // Every id must be a string here; the ids are meant to be those cleanup_preview lists.
            auto ids = a.requiredTexts("item_ids");
            return jsonResult(AIOperations::suggestCleanup(reason, ids, sources));
        }};
}

Mcp::Tool suggestUninstallTool(const Sources& sources) {
    return {
        "suggest_uninstall",
        "Asks the owner to uninstall an installed program with its leftovers; the owner decides in "
        "Tovik Welmo. Name it by its name or its bundle path. Answers the request's id.",
        schema(
            R"json({"type": "object", "additionalProperties": false, "required": ["reason", "app"], "properties": {
                "reason": {"type": "string", "description": "why, in a sentence the owner reads"},
                "app": {"type": "string", "description": "the program's name or bundle path"}}})json"),
        [sources](const Compact::Value& arguments, const Mcp::Cancellation&) {
            Mcp::Arguments a(arguments, {"reason", "app"});
            auto reason = a.requiredText("reason");
            // Both texts are required; the operation decides whether the name or bundle path
            // matches an installed program.
            auto app = a.requiredText("app");
            return jsonResult(AIOperations::suggestUninstall(reason, app, sources));
        }};
}

Mcp::Tool diskUsageTool() {
    return {"disk_usage",
            "Scans a folder, or the startup volume when no path is given, and answers as compact JSON what "
            "takes the space, what grew lately and what can safely go. Read it before asking the owner to "
            "clean up.",
            schema(R"json({"type": "object", "additionalProperties": false, "properties": {
                "path": {"type": "string", "description": "the folder to scan (the startup volume unless given)"},
                "depth": {"type": "integer", "minimum": 0, "maximum": 64,
                          "description": "how many levels of the folder tree to list (3 unless given)"}}})json"),
            [](const Compact::Value& arguments, const Mcp::Cancellation& cancel) {
                // Neither disk_usage nor cleanup_preview uses the sources; both act on the machine
                // directly.
                Mcp::Arguments a(arguments, {"path", "depth"});
                // Without depth the summary lists 3 levels; 0..64 matches the schema and the
                // command line's --depth.
                auto depth = int(a.integer("depth", 0, kMostDiskDepth).value_or(kDiskDepth));
                // An absent path gives an empty optional, which diskUsage scans as the startup
                // volume. The cancellation is passed on, so a cancelled scan stops and throws
                // Mcp::Cancelled instead of answering.
                return jsonResult(diskUsage(a.text("path"), depth, cancel));
            }};
}

Mcp::Tool cleanupPreviewTool() {
    return {"cleanup_preview",
            "Lists what the cleanup would offer now (caches, build folders, old installers, logs …) with "
            "sizes and the item ids that suggest_cleanup takes. It only looks; nothing is removed.",
            schema(R"json({"type": "object", "additionalProperties": false, "properties": {}})json"),
            [](const Compact::Value& arguments, const Mcp::Cancellation&) {
                // The empty name list pairs with the schema's empty properties; nothing is read
                // from the arguments.
                Mcp::Arguments a(arguments, {});
                return jsonResult(cleanupPreview());
            }};
}

} // namespace

// Clients see the tools in this order. The status tool alone takes statusSources; the disk tools
// take neither.
std::vector<Mcp::Tool> mcpTools(const Sources& sources, const StatusSources& statusSources) {
    return {
        statusTool(statusSources), waitTool(sources),           killTool(sources),
        suggestQuitTool(sources),  suggestCleanupTool(sources), suggestUninstallTool(sources),
        diskUsageTool(),           cleanupPreviewTool(),
    };
}

// The version comes from the build information; the last text is the guidance the server hands to
// clients alongside the tools.
Mcp::Info mcpInfo() {
    return {"tovik-welmo", kVersion,
            "Tovik Welmo watches this machine's load for its owner. Read status before heavy work and "
            "follow its advice; ask the owner through the suggest_ tools instead of quitting programs or "
            "deleting files yourself."};
}

int mcp(const Args& args, const cli::Streams& io) {
    // The server takes no arguments; any given is a usage error.
    cli::noArguments(args);
    // A client that goes away must end the server quietly, not by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Anything still buffered in io.out is written before the server starts writing to its
    // descriptor directly, so no earlier output lands inside the protocol stream.
    std::fflush(io.out);
    // The tools are built on the machine's own sources, the same ones the command line uses.
    Mcp::Server server(mcpInfo(), mcpTools(Sources::machine(), StatusSources::machine()));
    server.serve(STDIN_FILENO, ::fileno(io.out));
    // A closed input is the normal end, so the exit status is always 0.
    return 0;
}

} // namespace welmo::tovwelmo
