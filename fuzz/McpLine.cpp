// The MCP server on any line a client may send: it answers with one line of JSON or nothing, never
// ends, and its answer holds no line break that would split it in two on the wire.
#include "core/ai/McpServer.hpp"
#include "fuzz/RoundTrip.hpp"

using namespace welmo;

namespace {

Mcp::Server& server() {
    static Mcp::Server s(
        {"fuzz", "1.0", "Answers every line."},
        {Mcp::Tool{"echo", "Gives its text back.",
                   json::parse(R"({"type":"object","properties":{"text":{"type":"string"}}})").value(),
                   [](const json::Value& arguments, const Mcp::Cancellation&) {
                       auto text = arguments.find("text");
                       if (text == arguments.end() || !text->is_string()) {
                           throw Mcp::BadArgument("text is required");
                       }
                       return Mcp::ToolResult{text->get<std::string>()};
                   },
                   true}});
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto line = fuzz::text(data, size);
    // The stream is cut at line feeds before the server sees it.
    line = line.substr(0, line.find('\n'));
    auto reply = server().reply(line);
    if (!reply) {
        return 0;
    }
    if (reply->find('\n') != std::string::npos || reply->find('\r') != std::string::npos) {
        fuzz::broken("a reply is more than one line");
    }
    auto parsed = json::parse(*reply);
    if (!parsed || !(parsed->is_object() || parsed->is_array())) {
        fuzz::broken("a reply is not a JSON message");
    }
    return 0;
}
