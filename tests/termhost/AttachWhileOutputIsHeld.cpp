// A client that attaches while the host holds output it has read for more to come: the screen it
// is sent and the output after it join without a line shown twice or lost.

#include "HostTestSupport.hpp"
#include "term/engine/Terminal.hpp"
#include "term/host/LocalProcess.hpp"

#include <cstdio>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace welmo;
using namespace welmo::hosttest;

namespace {

struct AttachWhileOutputIsHeld : ::testing::Test, HostFixture {
    void SetUp() override { host->start(); }
};

std::string numbered(int from, int to) {
    std::string lines;
    for (int i = from; i < to; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "line %06d\r\n", i);
        lines += line;
    }
    return lines;
}

// The numbers of the lines a client's output shows once drawn, from its scrollback down.
std::vector<int> linesShown(const std::string& output) {
    term::Terminal terminal(80, 24, 10000);
    terminal.feed(output);
    std::vector<int> numbers;
    for (size_t row = 0; row < terminal.lineCount(); ++row) {
        int n = -1;
        if (std::sscanf(terminal.lineText(row).c_str(), "line %d", &n) == 1) {
            numbers.push_back(n);
        }
    }
    return numbers;
}

} // namespace

TEST_F(AttachWhileOutputIsHeld, TheScreenAndTheOutputAfterItShowEachLineOnce) {
    auto first = client("first");
    std::string id = create(*first);
    ASSERT_FALSE(id.empty());
    pid_t pid = pidOf(id);
    programWrites(pid, numbered(0, 100));
    ASSERT_TRUE(first->waitForOutput(id, numbered(99, 100)));
    auto late = client("late");

    // With the host's queue held, the program writes more than the host sends on at once, then
    // the attach comes: the host reads the output first and is still holding it for more when it
    // answers the attach.
    std::promise<void> held, released;
    std::thread holder([&] {
        host->onQueue([&] {
            held.set_value();
            released.get_future().wait();
        });
    });
    held.get_future().wait();
    std::string more = numbered(100, 400);
    ASSERT_GE(more.size(), LocalProcess::kGatherFrom);
    programWrites(pid, more);
    TermMessage attach{"attach"};
    attach.session = id;
    late->send(attach);
    released.set_value();
    holder.join();
    ASSERT_TRUE(late->expect("attached"));

    programWrites(pid, numbered(400, 401));
    ASSERT_TRUE(late->waitForOutput(id, numbered(400, 401)));
    auto shown = linesShown(late->output(id));
    ASSERT_FALSE(shown.empty());
    for (size_t i = 1; i < shown.size(); ++i) {
        ASSERT_EQ(shown[i], shown[i - 1] + 1) << "after " << shown[i - 1];
    }
    EXPECT_EQ(shown.back(), 400);
}
