// Pushes are bounded: in size, in how many one Mac id and one address may send in a burst, and in
// what the push log keeps on disk.
#include "Relay.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace welmo;
using namespace welmo::testing;

namespace {

const std::string push = R"({"device":"abc","payload":"c2VhbGVk","kind":"load"})";

std::string pushOf(size_t size) {
    std::string body = R"({"device":"abc","kind":"load","payload":")";
    return body + std::string(size - body.size() - 2, 'p') + "\"}";
}

size_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
}

struct PushLimits : RelayTest {
    std::atomic<int> taken{0};

    void start(relay::RelayOptions options) {
        options.sink = [this](const std::string&, const std::string&) {
            ++taken;
            return 200;
        };
        startRelay(options);
    }
    void listen(const std::string& macID) {
        auto pipe = pipeTo(WelmoRelayURL::listen(macID, "tok"));
        ASSERT_TRUE(startLogged(*pipe, loop.queue())->waitReady());
    }
};

TEST_F(PushLimits, ABodyOverTheLimitIsRefusedAndGoesNoFurther) {
    relay::RelayOptions options;
    options.maxPushBytes = 1000;
    start(options);
    listen("mac1");
    EXPECT_EQ(post("mac1", "Bearer tok", pushOf(1000)), 200);
    EXPECT_EQ(post("mac1", "Bearer tok", pushOf(1001)), 413);
    EXPECT_EQ(taken.load(), 1);
}

// Within a burst every push is taken; past it, 429 for that id, while another id of another
// address still gets through; past the address's own burst, 429 for every id it sends for.
TEST_F(PushLimits, PushesAreLimitedPerIdAndPerAddress) {
    relay::RelayOptions options;
    options.pushBurstPerMac = 3;
    options.pushEveryPerMac = std::chrono::hours(1);
    options.pushBurstPerSource = 5;
    options.pushEveryPerSource = std::chrono::hours(1);
    start(options);
    for (const char* mac : {"mac1", "mac2", "mac3"}) {
        listen(mac);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(post("mac1", "Bearer tok", push), 200) << i;
    }
    EXPECT_EQ(post("mac1", "Bearer tok", push), 429);
    EXPECT_EQ(post("mac2", "Bearer tok", push), 200);
    EXPECT_EQ(post("mac2", "Bearer tok", push), 200);
    // The address has sent five: the next is refused whatever id it names.
    EXPECT_EQ(post("mac3", "Bearer tok", push), 429);
    EXPECT_EQ(taken.load(), 5);
}

TEST(PushLog, AFileAtItsLimitIsMovedAsideAndBegunAnew) {
    platform::fake::TempDir dir;
    std::string file = dir.path() + "/pushes.jsonl";
    auto sink = relay::pushLog(file, 2000);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(sink("mac" + std::to_string(i), pushOf(300)), 200);
        EXPECT_LE(fileSize(file), 2000u);
        EXPECT_LE(fileSize(file + ".1"), 2000u);
    }
    // The newest lines are all there: the last one in the file, those before it in the file or aside.
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line)) {
        last = line;
    }
    EXPECT_NE(last.find("\"mac99\""), std::string::npos) << last;
    EXPECT_GT(fileSize(file + ".1"), 1000u);
}

} // namespace
