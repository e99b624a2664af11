// Any local user may connect to the helper's socket as often as it likes: its refusals reach the
// log once a minute per user, with the count of those left out.

#include "platform/fake/TempDir.hpp"
#include "tools/fan-helper/FanHelperServer.hpp"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace welmo;
using namespace welmo::fanhelper;
using namespace std::chrono_literals;

namespace {

// Connects and waits until the helper hangs up: the refusal has then been handled.
bool refused(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    bool closed = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char byte;
        closed = ::recv(fd, &byte, 1, 0) == 0;
    }
    ::close(fd);
    return closed;
}

struct Refusals : ::testing::Test {
    platform::fake::TempDir dir;
    std::string socket = dir / "run/fan.sock";
    boost::asio::io_context io;
    FanHelperService service{nullptr, "2.0"};
    std::atomic<int64_t> minutes{0};
    std::mutex mutex;
    std::vector<std::string> lines;
    std::unique_ptr<FanHelperServer> server;
    std::thread thread;

    void SetUp() override {
        // Served: no one this test can connect as.
        server = std::make_unique<FanHelperServer>(io, service, ServerOptions{socket, {4242}, {4242}});
        server->log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        server->clock = [this] {
            return std::chrono::steady_clock::time_point(std::chrono::minutes(minutes));
        };
        ASSERT_EQ(server->start(), std::nullopt);
        thread = std::thread([this] { io.run(); });
    }
    void TearDown() override {
        boost::asio::post(io, [this] { server->stop(); });
        io.stop();
        if (thread.joinable()) {
            thread.join();
        }
    }
    std::vector<std::string> logged() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

} // namespace

TEST_F(Refusals, OneLineAMinutePerUserWithTheCountLeftOut) {
    std::string me = "user " + std::to_string(::geteuid());
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(refused(socket)) << i;
    }
    EXPECT_EQ(logged(), std::vector<std::string>{"refused a connection of " + me});

    minutes = 1;
    ASSERT_TRUE(refused(socket));
    ASSERT_TRUE(refused(socket));
    auto now = logged();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[1], "refused a connection of " + me + " (and 49 more since the last line)");

    if (::geteuid() != 0) {
        return;
    }
    // Another user still gets its own line within the minute.
    ::chmod(dir.path().c_str(), 0755);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 && refused(socket);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(logged().back(), "refused a connection of user 65534");
    EXPECT_EQ(logged().size(), 3u);
}
