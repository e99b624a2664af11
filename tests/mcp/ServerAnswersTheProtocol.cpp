// The MCP server's protocol on its own: JSON-RPC replies line by line, version negotiation, tool
// calls and their errors, strict arguments, and serving over a pipe without ending on bad input.

#include "core/ai/McpServer.hpp"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace welmo;

namespace {

Mcp::Server makeServer(std::atomic<bool>* release = nullptr) {
    std::vector<Mcp::Tool> tools;
    tools.push_back({"echo", "answers its text",
                     json::Value{{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}},
                     [](const json::Value& arguments) {
                         Mcp::Arguments a(arguments, {"text"});
                         return Mcp::ToolResult{a.requiredText("text"), false};
                     }});
    tools.push_back(
        {"fails", "throws", json::Value{{"type", "object"}},
         [](const json::Value&) -> Mcp::ToolResult { throw std::runtime_error("the disk is gone"); }});
    tools.push_back({"refuses", "an error result", json::Value{{"type", "object"}}, [](const json::Value&) {
                         return Mcp::ToolResult{"Refused", true};
                     }});
    tools.push_back(
        {"waits", "holds until released", json::Value{{"type", "object"}}, [release](const json::Value&) {
             while (release && !release->load()) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             }
             return Mcp::ToolResult{"released", false};
         }});
    return Mcp::Server({"tovik-welmo", "1.2", "read status first"}, std::move(tools));
}

json::Value ask(Mcp::Server& server, const std::string& line) {
    auto reply = server.reply(line);
    if (!reply) {
        return nullptr;
    }
    EXPECT_EQ(reply->find('\n'), std::string::npos) << "one message a line";
    return json::parse(*reply).value_or(json::Value("<not JSON>"));
}

std::string call(const std::string& tool, const std::string& arguments, int id = 7) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
           tool + R"(","arguments":)" + arguments + "}}";
}

} // namespace

TEST(McpServer, InitializeNegotiatesTheVersion) {
    auto server = makeServer();
    struct Case {
        std::string asked;
        std::string answered;
    };
    for (const auto& c : std::vector<Case>{{"2025-06-18", "2025-06-18"},
                                           {"2024-11-05", "2024-11-05"},
                                           {"2099-01-01", Mcp::kProtocolVersions[0]},
                                           {"", Mcp::kProtocolVersions[0]}}) {
        auto r =
            ask(server, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
                            c.asked + R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
        EXPECT_EQ(r["id"], 1);
        EXPECT_EQ(r["result"]["protocolVersion"], c.answered) << c.asked;
        EXPECT_EQ(r["result"]["serverInfo"], (json::Value{{"name", "tovik-welmo"}, {"version", "1.2"}}));
        EXPECT_TRUE(r["result"]["capabilities"].contains("tools"));
        EXPECT_EQ(r["result"]["instructions"], "read status first");
    }
}

TEST(McpServer, PingListAndNotifications) {
    auto server = makeServer();
    EXPECT_EQ(ask(server, R"({"jsonrpc":"2.0","id":"a","method":"ping"})"),
              (json::Value{{"jsonrpc", "2.0"}, {"id", "a"}, {"result", json::Value::object()}}));
    auto list = ask(server, R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})");
    ASSERT_EQ(list["result"]["tools"].size(), 4u);
    EXPECT_EQ(list["result"]["tools"][0]["name"], "echo");
    EXPECT_EQ(list["result"]["tools"][0]["inputSchema"]["type"], "object");
    // Notifications and the client's responses get nothing, not even when faulty.
    for (const char* silent :
         {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
          R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})",
          R"({"jsonrpc":"1.0","method":"anything"})", R"({"jsonrpc":"2.0","id":9,"result":{}})", "",
          "   \r"}) {
        EXPECT_FALSE(server.reply(silent)) << silent;
    }
}

TEST(McpServer, FaultyMessagesGetJsonRpcErrors) {
    auto server = makeServer();
    struct Case {
        std::string line;
        int code;
        json::Value id;
    };
    const std::vector<Case> cases = {
        {"{not json", -32700, nullptr},
        {"[]", -32600, nullptr},
        {"42", -32600, nullptr},
        {R"({"jsonrpc":"2.0","id":3})", -32600, 3},
        {R"({"jsonrpc":"2.0","id":{"x":1},"method":"ping"})", -32600, nullptr},
        {R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})", -32601, 4},
        {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":[1]})", -32602, 5},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{}})", -32602, 6},
        {call("no_such_tool", "{}"), -32602, 7},
        {call("echo", "[\"x\"]"), -32602, 7},
    };
    for (const auto& c : cases) {
        auto r = ask(server, c.line);
        EXPECT_EQ(r["error"]["code"], c.code) << c.line;
        EXPECT_EQ(r["id"], c.id) << c.line;
        EXPECT_EQ(r["jsonrpc"], "2.0");
    }
}

TEST(McpServer, ToolFailuresAreToolErrorsNotProtocolErrors) {
    auto server = makeServer();
    struct Case {
        std::string tool;
        std::string arguments;
        std::string text;
        bool isError;
    };
    const std::vector<Case> cases = {
        {"echo", R"({"text":"hi"})", "hi", false},
        {"echo", "{}", "text is required", true},
        {"echo", "null", "text is required", true},
        {"echo", R"({"text":5})", "text must be a text, not a number", true},
        {"echo", R"({"text":"a","extra":1})", "unknown argument \"extra\"; known: text", true},
        {"fails", "{}", "the disk is gone", true},
        {"refuses", "{}", "Refused", true},
    };
    for (const auto& c : cases) {
        auto r = ask(server, call(c.tool, c.arguments));
        ASSERT_TRUE(r.contains("result")) << r.dump();
        EXPECT_EQ(r["result"]["content"], json::Value::array({{{"type", "text"}, {"text", c.text}}}))
            << c.arguments;
        EXPECT_EQ(r["result"]["isError"], c.isError) << c.arguments;
    }
}

TEST(McpServer, ABatchIsAnsweredInOrder) {
    auto server = makeServer();
    auto r = ask(
        server,
        "[" + call("echo", R"({"text":"one"})", 1) +
            R"(,{"jsonrpc":"2.0","method":"notifications/initialized"},{"jsonrpc":"2.0","id":2,"method":"ping"}])");
    ASSERT_TRUE(r.is_array());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["result"]["content"][0]["text"], "one");
    EXPECT_EQ(r[1]["id"], 2);
}

TEST(McpArguments, NumbersAndListsAreReadStrictly) {
    auto bad = [](const json::Value& args, auto read) -> std::string {
        try {
            read(Mcp::Arguments(args, {"n", "x", "list"}));
        } catch (const Mcp::BadArgument& e) {
            return e.what();
        }
        return "";
    };
    auto integer = [](const Mcp::Arguments& a) { return a.integer("n", 1, 100); };
    EXPECT_EQ(Mcp::Arguments(json::Value{{"n", 2.0}}, {"n"}).integer("n", 1, 100), 2);
    EXPECT_EQ(bad(json::Value{{"n", 2.5}}, integer), "n must be a whole number");
    EXPECT_EQ(bad(json::Value{{"n", 0}}, integer), "n must be from 1 to 100");
    EXPECT_EQ(bad(json::Value{{"n", 18446744073709551615ull}}, integer), "n must be from 1 to 100");
    EXPECT_EQ(bad(json::Value{{"n", "3"}}, integer), "n must be a whole number, not a text");
    auto number = [](const Mcp::Arguments& a) { return a.number("x", 0, 600); };
    EXPECT_EQ(bad(json::Value{{"x", 601}}, number), "x must be from 0 to 600");
    EXPECT_EQ(bad(json::Value{{"x", true}}, number), "x must be a number, not a Boolean");
    auto pids = [](const Mcp::Arguments& a) { return a.requiredTexts("list", true); };
    EXPECT_EQ(Mcp::Arguments(json::Value{{"list", json::Value::array({"Safari", 412})}}, {"list"})
                  .requiredTexts("list", true),
              (std::vector<std::string>{"Safari", "412"}));
    EXPECT_EQ(bad(json::Value{{"list", json::Value::array()}}, pids),
              "list must be a list of at least one text");
    EXPECT_EQ(bad(json::Value{{"list", json::Value::array({1.5})}}, pids),
              "each of list must be a text or a whole number, not a number");
    EXPECT_EQ(bad(json::Value::object(), pids), "list is required");
    EXPECT_EQ(bad(json::Value{{"n", nullptr}}, integer), "") << "null counts as not given";
}

// Over a pipe: a call that takes its time does not hold a ping, a faulty line does not end the
// server, and a last line without its line feed is still answered.
TEST(McpServer, ServesAPipeWithoutStoppingOnBadInput) {
    std::atomic<bool> release{false};
    auto server = makeServer(&release);
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::thread serving([&] {
        server.serve(in[0], out[1], 5);
        ::close(out[1]);
    });
    auto send = [&](const std::string& text) {
        ASSERT_EQ(::write(in[1], text.data(), text.size()), ssize_t(text.size()));
    };
    std::string got;
    auto readLine = [&]() {
        while (got.find('\n') == std::string::npos) {
            char buffer[4096];
            ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) {
                return std::string("<closed>");
            }
            got.append(buffer, size_t(n));
        }
        auto line = got.substr(0, got.find('\n'));
        got.erase(0, line.size() + 1);
        return line;
    };

    send(call("waits", "{}", 1) + "\n");
    send("garbage\n");
    EXPECT_EQ(json::parse(readLine()).value()["error"]["code"], -32700);
    send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
         "\n");
    EXPECT_EQ(json::parse(readLine()).value()["id"], 2) << "the ping is answered while the call runs";
    release = true;
    EXPECT_EQ(json::parse(readLine()).value()["result"]["content"][0]["text"], "released");
    send(std::string(Mcp::Server::kLineLimit + 10, 'x') + "\n");
    EXPECT_EQ(json::parse(readLine()).value()["error"]["code"], -32700);
    send(call("echo", R"({"text":"last"})", 3));
    ::close(in[1]);
    EXPECT_EQ(json::parse(readLine()).value()["result"]["content"][0]["text"], "last");
    EXPECT_EQ(readLine(), "<closed>");
    serving.join();
    ::close(in[0]);
    ::close(out[0]);
}
