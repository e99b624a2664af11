// The MCP server's protocol on its own: JSON-RPC replies line by line, version negotiation, tool
// calls and their errors, strict arguments, and serving over a pipe without ending on bad input.

#include "core/ai/McpServer.hpp"
#include "tests/mcp/ServedOverAPipe.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <set>
#include <thread>

using namespace welmo;

namespace {

// Builds a server with six tools, one for each outcome the tests need: echo reads strict
// arguments, fails throws, refuses returns an error result, waits polls the flag, sleeps sleeps on
// its cancellation and quick answers at once. With no flag given, waits returns as soon as it is
// called, since its loop condition is false from the start.
Mcp::Server makeServer(std::atomic<bool>* release = nullptr) {
    std::vector<Mcp::Tool> tools;
    tools.push_back({"echo", "answers its text",
                     json::Value{{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}},
                     [](const json::Value& arguments, const Mcp::Cancellation&) {
                         // Only "text" is a known name here; the protocol test expects an unknown
                         // name, a missing text or a text of the wrong type to come back as a tool
                         // error result.
                         Mcp::Arguments a(arguments, {"text"});
                         return Mcp::ToolResult{a.requiredText("text"), false};
                     }});
    tools.push_back({"fails", "throws", json::Value{{"type", "object"}},
                     [](const json::Value&, const Mcp::Cancellation&) -> Mcp::ToolResult {
                         // The exception's message is expected to reach the client as the text of
                         // an isError result, not as a JSON-RPC error.
                         throw std::runtime_error("the disk is gone");
                     }});
    tools.push_back({"refuses", "an error result", json::Value{{"type", "object"}},
                     [](const json::Value&, const Mcp::Cancellation&) {
                         return Mcp::ToolResult{"Refused", true};
                     }});
    tools.push_back({"waits", "holds until released", json::Value{{"type", "object"}},
                     [release](const json::Value&, const Mcp::Cancellation&) {
                         // Checks the flag every 5 ms until another thread sets it; the tool
                         // cannot end earlier on its own.
                         while (release && !release->load()) {
                             std::this_thread::sleep_for(std::chrono::milliseconds(5));
                         }
                         return Mcp::ToolResult{"released", false};
                     }});
    tools.push_back({"sleeps", "sleeps until cancelled", json::Value{{"type", "object"}},
                     [](const json::Value&, const Mcp::Cancellation& cancel) {
                         // The cancellation test shows that sleep throws Mcp::Cancelled once the
                         // call is cancelled, so "woke" comes back only if the whole sleep runs
                         // out.
                         cancel.sleep(600);
                         return Mcp::ToolResult{"woke", false};
                     }});
    // The trailing true marks this tool as the one the cancellation test expects to be answered
    // while every regular slot is taken.
    tools.push_back({"quick", "answers at once from slots of its own", json::Value{{"type", "object"}},
                     [](const json::Value&, const Mcp::Cancellation&) {
                         return Mcp::ToolResult{"quick answer", false};
                     },
                     true});
    // The name, version and instructions given here are the ones the initialize test expects to be
    // sent back.
    return Mcp::Server({"tovik-welmo", "1.2", "read status first"}, std::move(tools));
}

// A null result means the server sent nothing, which is what notifications should get. Each reply
// must be a single line, and a reply that is not JSON turns into the string "<not JSON>", so the
// comparisons after it fail instead of the test stopping.
json::Value ask(Mcp::Server& server, const std::string& line) {
    auto reply = server.reply(line);
    if (!reply) {
        return nullptr;
    }
    EXPECT_EQ(reply->find('\n'), std::string::npos) << "one message a line";
    return json::parse(*reply).value_or(json::Value("<not JSON>"));
}

// The tool name and the arguments are put into the text as they are, so the arguments can be any
// JSON text, even null or a list, to reach the server's checks. The id is 7 unless one is given.
std::string call(const std::string& tool, const std::string& arguments, int id = 7) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
           tool + R"(","arguments":)" + arguments + "}}";
}

std::string ping(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
}

// A notification has no id, so the server must not answer it; the id given is the one of the call
// to give up on.
std::string cancelled(int id) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" +
           std::to_string(id) + R"(,"reason":"no longer needed"}})";
}

// A call turned away for want of a slot comes back as a tool error result, not a JSON-RPC error;
// rfind from position 0 tests that the first text starts with "busy: ".
bool busy(const json::Value& reply) {
    return reply.contains("result") && reply["result"]["isError"] == true &&
           reply["result"]["content"][0]["text"].get<std::string>().rfind("busy: ", 0) == 0;
}

} // namespace

// A version the server knows is sent back as it was asked. An unknown future version and an empty
// one both fall back to the first entry of kProtocolVersions.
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
    // Six tools are registered in makeServer, and the list keeps their order, so echo comes first.
    ASSERT_EQ(list["result"]["tools"].size(), 6u);
    EXPECT_EQ(list["result"]["tools"][0]["name"], "echo");
    EXPECT_EQ(list["result"]["tools"][0]["inputSchema"]["type"], "object");
    // Notifications and the client's responses get nothing, not even when faulty.
    for (const char* silent :
         {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
          R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})",
          R"({"jsonrpc":"1.0","method":"anything"})", R"({"jsonrpc":"2.0","id":9,"result":{}})", "",
          "   \r"}) {
        // Besides real notifications, a message with jsonrpc "1.0" and no id, a client's response
        // carrying a result, an empty line and a line of only whitespace all get no reply.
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
    // These are the JSON-RPC codes: -32700 when the text does not parse, -32600 for a request that
    // is not an object or has no method, -32601 for an unknown method, and -32602 for bad params,
    // a missing or unknown tool name, or arguments that are not an object. An id that is an object
    // cannot be sent back, so that reply's id is null.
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

// Bad arguments, a thrown exception and an error result all come back as a result with isError
// set, carrying the message as its one text, so the client sees them as the tool's own answer.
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
    // The notification in the middle gets no entry, so two replies come back, in the order of
    // their requests.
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
    // Returns the BadArgument message, or an empty string when the read succeeds; the cases rely
    // on the empty string meaning that nothing was thrown.
    auto bad = [](const json::Value& args, auto read) -> std::string {
        try {
            read(Mcp::Arguments(args, {"n", "x", "list"}));
        } catch (const Mcp::BadArgument& e) {
            return e.what();
        }
        return "";
    };
    auto integer = [](const Mcp::Arguments& a) { return a.integer("n", 1, 100); };
    // 2.0 reads as the whole number 2, while 2.5 is refused. The largest unsigned 64-bit value is
    // refused as out of range instead of being wrapped into it. A text "3" and a Boolean are
    // refused with their type named.
    EXPECT_EQ(Mcp::Arguments(json::Value{{"n", 2.0}}, {"n"}).integer("n", 1, 100), 2);
    EXPECT_EQ(bad(json::Value{{"n", 2.5}}, integer), "n must be a whole number");
    EXPECT_EQ(bad(json::Value{{"n", 0}}, integer), "n must be from 1 to 100");
    EXPECT_EQ(bad(json::Value{{"n", 18446744073709551615ull}}, integer), "n must be from 1 to 100");
    EXPECT_EQ(bad(json::Value{{"n", "3"}}, integer), "n must be a whole number, not a text");
    auto number = [](const Mcp::Arguments& a) { return a.number("x", 0, 600); };
    EXPECT_EQ(bad(json::Value{{"x", 601}}, number), "x must be from 0 to 600");
    EXPECT_EQ(bad(json::Value{{"x", true}}, number), "x must be a number, not a Boolean");
    auto pids = [](const Mcp::Arguments& a) { return a.requiredTexts("list", true); };
    // With the second argument true, whole numbers are accepted in the list and turned into text,
    // so 412 becomes "412". An empty list, a fractional number or a missing list are refused.
    EXPECT_EQ(Mcp::Arguments(json::Value{{"list", json::Value::array({"Safari", 412})}}, {"list"})
                  .requiredTexts("list", true),
              (std::vector<std::string>{"Safari", "412"}));
    EXPECT_EQ(bad(json::Value{{"list", json::Value::array()}}, pids),
              "list must be a list of at least one text");
    EXPECT_EQ(bad(json::Value{{"list", json::Value::array({1.5})}}, pids),
              "each of list must be a text or a whole number, not a number");
    EXPECT_EQ(bad(json::Value::object(), pids), "list is required");
    // A null value reads as if the argument had not been given, and no BadArgument is thrown.
    EXPECT_EQ(bad(json::Value{{"n", nullptr}}, integer), "") << "null counts as not given";
}

// Over a pipe: a call that takes its time does not hold a ping, a faulty line does not end the
// server, and a last line without its line feed is still answered.
TEST(McpServer, ServesAPipeWithoutStoppingOnBadInput) {
    std::atomic<bool> release{false};
    // waits holds its call until release is set, so this test decides when call 1 ends.
    auto server = makeServer(&release);
    testing_mcp::Served served(server);
    served.send(call("waits", "{}", 1));
    served.send("garbage");
    // The garbage line is answered while call 1 is still running, so a line that does not parse
    // ends neither the reader nor the server.
    EXPECT_EQ(served.next()["error"]["code"], -32700);
    served.send(ping(2));
    EXPECT_EQ(served.next()["id"], 2) << "the ping is answered while the call runs";
    release = true;
    EXPECT_EQ(served.next()["result"]["content"][0]["text"], "released");
    // A line longer than kLineLimit gets a parse error, and the lines after it are still served.
    served.send(std::string(Mcp::Server::kLineLimit + 10, 'x'));
    EXPECT_EQ(served.next()["error"]["code"], -32700);
    // Sent with no line feed and followed by the end of the input; the server still answers this
    // last line. Once serve returns, the serving thread closes its output, which readLine reports
    // as "<closed>".
    served.sendRaw(call("echo", R"({"text":"last"})", 3));
    served.finish();
    EXPECT_EQ(served.next()["result"]["content"][0]["text"], "last");
    EXPECT_EQ(served.readLine(), "<closed>");
}

// A message nested far too deep is refused while it is read, before any of it is built or copied,
// and the server goes on.
TEST(McpServer, AMessageNestedTooDeepGetsAParseErrorAndTheServerGoesOn) {
    auto server = makeServer();
    testing_mcp::Served served(server);
    // The message and its parameters are two levels of their own.
    for (size_t depth : {json::kMostDepth - 2, json::kMostDepth - 1, size_t(150000)}) {
        std::string deep = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":)";
        deep += std::string(depth, '[') + std::string(depth, ']') + "}}";
        served.send(deep);
        auto r = served.next();
        if (depth + 2 <= json::kMostDepth) {
            EXPECT_EQ(r["result"], json::Value::object());
        } else {
            EXPECT_EQ(r["error"]["code"], -32700) << depth;
            EXPECT_EQ(r["error"]["message"], "Parse error: the line nests deeper than 512 levels");
        }
        // A ping after each deep line shows that the reader goes on after refusing one.
        served.send(ping(2));
        EXPECT_EQ(served.next()["id"], 2);
    }
}

// The client gives up on calls: each stops, gives its slot back and sends nothing, and a quick
// tool or a ping is never made to wait for slow calls.
TEST(McpServer, CancelledCallsStopFreeTheirSlotsAndSendNothing) {
    auto server = makeServer();
    testing_mcp::Served served(server);
    std::set<json::Value> cancelledIds;
    // Fails on any reply that carries the id of a call already cancelled.
    auto nextChecked = [&] {
        auto r = served.next();
        EXPECT_FALSE(cancelledIds.count(r["id"])) << "a cancelled call answered: " << r.dump();
        return r;
    };
    // Fills every regular slot with a call that sleeps, so call 9 finds none free. The fixed ids
    // 9, 10, 11 and 21 assume kMostCalls stays below 9.
    for (int id = 1; id <= Mcp::Server::kMostCalls; ++id) {
        served.send(call("sleeps", "{}", id));
    }
    served.send(call("sleeps", "{}", 9));
    auto full = nextChecked();
    EXPECT_EQ(full["id"], 9);
    EXPECT_TRUE(busy(full)) << full.dump();
    served.send(call("quick", "{}", 10));
    auto quick = nextChecked();
    EXPECT_EQ(quick["id"], 10);
    EXPECT_EQ(quick["result"]["content"][0]["text"], "quick answer") << "the quick tool has slots of its own";
    served.send(ping(11));
    EXPECT_EQ(nextChecked()["id"], 11);

    for (int id = 1; id <= Mcp::Server::kMostCalls; ++id) {
        cancelledIds.insert(id);
        served.send(cancelled(id));
    }
    // Every slot takes a new sleeping call again, so every cancelled call has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each slot is refilled with a sleeping call, which sends no reply, and a ping is sent behind
    // it. When the ping's reply comes first, the call took a slot. When a busy reply comes first,
    // the ping's reply follows; the loop waits 10 ms and tries the same id again until the
    // 60-second deadline.
    for (int id = 21; id < 21 + Mcp::Server::kMostCalls; ++id) {
        for (;;) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the cancelled calls kept their slots";
            // A sleeping call answers nothing; a busy one answers before the ping behind it.
            served.send(call("sleeps", "{}", id));
            served.send(ping(100 + id));
            auto r = nextChecked();
            if (r["id"] == 100 + id) {
                break;
            }
            ASSERT_TRUE(busy(r)) << r.dump();
            ASSERT_EQ(nextChecked()["id"], 100 + id);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    served.send(ping(30));
    EXPECT_EQ(nextChecked()["id"], 30);
    // Cancelling what is unknown or already answered changes nothing.
    served.send(cancelled(11));
    served.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":{"x":1}}})");
    for (int id = 21; id < 21 + Mcp::Server::kMostCalls; ++id) {
        cancelledIds.insert(id);
        served.send(cancelled(id));
    }
    // With the input ended, "<closed>" as the next line shows that no cancelled call answered and
    // no cancellation got a reply.
    served.finish();
    EXPECT_EQ(served.readLine(), "<closed>") << "no cancelled call answered";
}

// A cancelled call gives its slot back at once, even while its tool is still winding down; calls
// winding down have a bound of their own, so cancelling cannot pile up threads without end.
TEST(McpServer, ACancelledCallsSlotIsFreeForTheNextCallAtOnce) {
    std::atomic<bool> release{false};
    auto server = makeServer(&release);
    testing_mcp::Served served(server);
    const int most = Mcp::Server::kMostCalls;
    // Every regular slot is taken by a call that cannot end until release is set.
    for (int id = 1; id <= most; ++id) {
        served.send(call("waits", "{}", id));
    }
    served.send(cancelled(1));
    // Call 1's tool is still polling, yet call 100 is meant to take its slot. Had it been turned
    // away, its busy reply would have come before the ping's.
    served.send(call("waits", "{}", 100)); // takes the slot the cancel gave back
    served.send(ping(101));
    auto r = served.next();
    EXPECT_EQ(r["id"], 101) << "the call after a cancel was turned away: " << r.dump();

    // Calls 2 onward are cancelled too, and they all keep polling, so the number of calls winding
    // down reaches its bound.
    for (int id = 2; id <= most; ++id) {
        served.send(cancelled(id));
    }
    // Every slot but the one of call 100 is free, but as many calls are winding down as may.
    served.send(call("waits", "{}", 102));
    r = served.next();
    EXPECT_EQ(r["id"], 102);
    EXPECT_TRUE(busy(r)) << r.dump();

    // Once released, every tool returns, but only call 100 was not cancelled, so its reply is the
    // one that comes, followed by the end of the output.
    release = true;
    r = served.next();
    EXPECT_EQ(r["id"], 100) << "only the call not cancelled answers";
    served.finish();
    EXPECT_EQ(served.readLine(), "<closed>");
}

// The calls of a batch run like single ones: on threads of their own, within the limit, the reply
// list going out when the last has answered; a cancelled call leaves the list.
TEST(McpServer, ABatchsCallsRunOffTheReaderWithinTheLimit) {
    std::atomic<bool> release{false};
    auto server = makeServer(&release);
    testing_mcp::Served served(server);
    std::string batch = "[";
    // kMostCalls + 1 waiting calls and a ping in one batch: the last call finds every slot taken.
    for (int id = 1; id <= Mcp::Server::kMostCalls + 1; ++id) {
        batch += call("waits", "{}", id) + ",";
    }
    batch += ping(10) + "]";
    served.send(batch);
    served.send(ping(11));
    // The ping on the next line is answered first, so the reader does not run the batch's calls
    // itself or wait for them.
    EXPECT_EQ(served.next()["id"], 11) << "the reader does not run the batch's calls";
    release = true;
    auto all = served.next();
    ASSERT_TRUE(all.is_array()) << all.dump();
    // The batch's reply is one list, in request order: kMostCalls released answers, the busy
    // answer for the extra call, and the ping last.
    ASSERT_EQ(all.size(), size_t(Mcp::Server::kMostCalls + 2));
    for (int i = 0; i < Mcp::Server::kMostCalls; ++i) {
        EXPECT_EQ(all[i]["id"], i + 1);
        EXPECT_EQ(all[i]["result"]["content"][0]["text"], "released");
    }
    EXPECT_TRUE(busy(all[Mcp::Server::kMostCalls])) << "the ninth found no slot";
    EXPECT_EQ(all.back()["id"], 10);

    // Cancelling call 12 takes its entry out of the batch's list, so only echo 13 is left in it.
    served.send("[" + call("sleeps", "{}", 12) + "," + call("echo", R"({"text":"kept"})", 13) + "]");
    served.send(cancelled(12));
    auto rest = served.next();
    ASSERT_TRUE(rest.is_array()) << rest.dump();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0]["id"], 13);
    // A batch whose every call is cancelled sends nothing at all.
    served.send("[" + call("sleeps", "{}", 14) + "]");
    served.send(cancelled(14));
    served.finish();
    EXPECT_EQ(served.readLine(), "<closed>");
}

TEST(McpCancellation, WatchesSleepsAndCopies) {
    Mcp::Cancellation cancel;
    // Sleeping zero on a call that is not cancelled does not throw.
    EXPECT_NO_THROW(cancel.sleep(0));
    int stops = 0;
    {
        // This watch ends before anything is cancelled, so its 100 must never be added.
        auto ended = cancel.watch([&] { stops += 100; });
    }
    {
        auto watch = cancel.watch([&] { ++stops; });
        // The copy shares the original's state: cancelling the copy cancels the original, and the
        // second cancel runs no watch again, which leaves stops at 1.
        Mcp::Cancellation copy = cancel;
        copy.cancel();
        copy.cancel();
        EXPECT_EQ(stops, 1) << "once, and never for a watch that ended";
        EXPECT_TRUE(cancel.cancelled());
    }
    // Watching a call already cancelled runs the watch at once, and a sleep on it throws at once.
    auto late = cancel.watch([&] { ++stops; });
    EXPECT_EQ(stops, 2) << "a watch on a cancelled call runs at once";
    EXPECT_THROW(cancel.sleep(600), Mcp::Cancelled);

    // A sleep ends when another thread cancels.
    Mcp::Cancellation waiting;
    // The lambda holds its own copy, which shares the state with waiting; after about 20 ms, its
    // cancel ends the 600 sleep on this thread with Mcp::Cancelled.
    std::thread other([waiting]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        waiting.cancel();
    });
    EXPECT_THROW(waiting.sleep(600), Mcp::Cancelled);
    other.join();
}
