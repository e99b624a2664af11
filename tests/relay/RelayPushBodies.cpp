// What the relay makes of a push body: only a well-formed push within the JSON depth limit reaches
// the sink; anything else is answered 400 and goes no further.
#include "Relay.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>

using namespace welmo;
using namespace welmo::testing;

namespace {

// A well-formed push whose "extra" member nests `depth` lists deep.
std::string pushNesting(int depth) {
    return R"({"device":"abc","payload":"c2VhbGVk","kind":"load","extra":)" +
           std::string(size_t(depth), '[') + std::string(size_t(depth), ']') + "}";
}

TEST_F(RelayTest, OnlyWellFormedPushBodiesWithinTheDepthLimitReachTheSink) {
    std::mutex lock;
    std::vector<std::string> taken;
    relay::RelayOptions options;
    options.sink = [&](const std::string&, const std::string& body) {
        std::lock_guard g(lock);
        taken.push_back(body);
        return 200;
    };
    startRelay(options);
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    ASSERT_TRUE(startLogged(*listen, loop.queue())->waitReady());

    struct Row {
        std::string what;
        std::string body;
        int status;
    };
    const std::vector<Row> rows = {
        {"cut short", R"({"device":"abc","payload":)", 400},
        {"not an object", R"(["abc","c2VhbGVk","load"])", 400},
        {"kind missing", R"({"device":"abc","payload":"c2VhbGVk"})", 400},
        {"nested past the limit inside a push", pushNesting(600), 400},
        {"nested past the limit alone", std::string(700, '[') + std::string(700, ']'), 400},
        {"nested deep but within the limit", pushNesting(400), 200},
        {"plain", R"({"device":"abc","payload":"c2VhbGVk","kind":"load"})", 200},
    };
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        EXPECT_EQ(post("mac1", "Bearer tok", row.body), row.status) << row.what;
        if (row.status == 200) {
            expected.push_back(row.what);
        }
    }
    // Named by their rows: the bodies themselves are too long to read in a failure.
    std::vector<std::string> reached;
    std::lock_guard g(lock);
    for (const auto& body : taken) {
        auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.body == body; });
        reached.push_back(row == rows.end() ? "a body never sent" : row->what);
    }
    EXPECT_EQ(reached, expected);
}

} // namespace
