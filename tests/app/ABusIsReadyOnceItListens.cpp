// A private bus is waited for until it takes connections: dbus-daemon makes its socket file when it
// binds, and a client that connects before it listens is refused, so the file alone is no sign.
#include "platform/fake/TempDir.hpp"
#include "tests/app/SocketListens.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace welmo;

TEST(SocketListens, OnlyAServerThatListensIsReady) {
    platform::fake::TempDir dir;
    const std::string path = dir / "bus";
    EXPECT_FALSE(test_app::socketListens(path)) << "no socket yet";

    int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(test_app::socketListens(path)) << "bound, its file there, but not listening";

    ASSERT_EQ(::listen(server, 4), 0);
    EXPECT_TRUE(test_app::socketListens(path));

    ::close(server);
    EXPECT_FALSE(test_app::socketListens(path)) << "the file outlives the server";
    EXPECT_FALSE(test_app::socketListens(std::string(200, 'x'))) << "a path longer than a socket's";
}
