// The host's socket: private, never taken from a live host, never removed when it is not the
// host's own, and served to this user's processes only.

#include "HostTestSupport.hpp"
#include "platform/fake/FakePeerCredentials.hpp"
#include "tests/common/ScopedProcessState.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace welmo;
using namespace welmo::hosttest;
using welmo::TermHost;
using welmo::TermHostError;
using welmo::TermMessage;

namespace {

// Permission bits of the path itself (lstat, so a symlink is not followed); a failed lstat fails
// the test and gives 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The inode at the path, or 0 if there is none, used to tell whether the file was replaced.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A socket file with nobody listening behind it, as a killed host leaves one.
void leaveStaleSocket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    auto a = welmo::makeUnixSocketAddress(path);
    // bind creates the socket file; without listen, and with the descriptor closed, nothing
    // answers on it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&*a), sizeof *a), 0);
    ::close(fd);
}

// The kind of TermHostError that start throws, or nullopt if start succeeds; other exceptions pass
// through.
std::optional<TermHostError::Kind> startFails(TermHost& host) {
    try {
        host.start();
    } catch (const TermHostError& e) {
        return e.kind;
    }
    return std::nullopt;
}

} // namespace

// The umask of 0 applies only around start, yet the socket is still 0600, its folder 0700, and the
// path a socket.
TEST(HostSocket, IsPrivateWhateverTheMask) {
    HostFixture f;
    {
        test_common::ScopedUmask none(0);
        f.host->start();
    }
    EXPECT_EQ(modeOf(f.socketPath()), 0600u);
    EXPECT_EQ(modeOf(platform::parentPath(f.socketPath())), 0700u);
    EXPECT_TRUE(S_ISSOCK(([&] {
        struct stat st {};
        ::lstat(f.socketPath().c_str(), &st);
        return st.st_mode;
    })()));
}

// A second host on the same path fails as alreadyRunning, leaves the first one's socket file (same
// inode), and the first still serves.
TEST(HostSocket, ASecondHostFindsTheFirstRunning) {
    HostFixture f;
    f.host->start();
    ino_t first = inodeOf(f.socketPath());
    TermHost second(f.socketPath());
    EXPECT_EQ(startFails(second), TermHostError::Kind::alreadyRunning);
    EXPECT_EQ(inodeOf(f.socketPath()), first);
    auto c = f.client();
    ASSERT_TRUE(c->connected());
    c->send(TermMessage{"list"});
    EXPECT_TRUE(c->expect("sessions"));
}

// A leftover socket with no listener does not stop start; the new socket is 0600 despite the
// umask, and it accepts connections.
TEST(HostSocket, AStaleSocketOfThisUserIsReplaced) {
    HostFixture f;
    platform::createDirectories(platform::parentPath(f.socketPath()), 0700);
    leaveStaleSocket(f.socketPath());
    ino_t stale = inodeOf(f.socketPath());
    ASSERT_NE(stale, 0u);
    {
        test_common::ScopedUmask none(0);
        f.host->start();
    }
    EXPECT_EQ(modeOf(f.socketPath()), 0600u);
    EXPECT_TRUE(f.client()->connected());
}

// A regular file at the path fails start with the socket kind, and its contents are untouched.
TEST(HostSocket, WhatIsNotASocketIsLeftAlone) {
    HostFixture f;
    platform::createDirectories(platform::parentPath(f.socketPath()), 0700);
    ASSERT_TRUE(platform::writeFileAtomically(f.socketPath(), "keep me", 0600));
    EXPECT_EQ(startFails(*f.host), TermHostError::Kind::socket);
    EXPECT_EQ(platform::readFile(f.socketPath()), "keep me");
}

TEST(HostSocket, AFolderOthersCanWriteIntoIsRefused) {
    HostFixture f;
    std::string folder = platform::parentPath(f.socketPath());
    platform::createDirectories(folder, 0700);
    std::string shared = f.dir / "shared";
    ::mkdir(shared.c_str(), 0777);
    ::chmod(shared.c_str(), 0777);
    TermHost host(shared + "/term.sock");
    // A folder others can write into makes start throw, and no socket is created there.
    EXPECT_THROW(host.start(), std::system_error);
    EXPECT_FALSE(platform::pathExists(shared + "/term.sock"));
}

TEST(HostSocket, ATooLongPathIsRefused) {
    HostFixture f;
    std::string folder = f.dir / std::string(60, 'f');
    platform::createDirectories(folder, 0700);
    // folder plus "/" plus (106 - folder.size()) characters makes 107 bytes, the most a Unix
    // socket path holds with its terminating NUL in 108 bytes.
    std::string path = folder + "/" + std::string(106 - folder.size(), 'x');
    ASSERT_EQ(path.size(), 107u);
    TermHost fits(path);
    try {
        fits.start();
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    // stop removes the 107-byte socket before the longer path is tried.
    fits.stop();
    std::string longer = path + "y";
    TermHost host(longer);
    try {
        host.start();
        FAIL() << "a 108-byte path was accepted";
    } catch (const TermHostError& e) {
        EXPECT_EQ(e.kind, TermHostError::Kind::socket);
        // One byte more fails with ENAMETOOLONG instead of being bound under a shortened name.
        EXPECT_EQ(e.error, ENAMETOOLONG);
    }
    EXPECT_FALSE(platform::pathExists(path));
    // No socket exists under the 107-byte name, which a shortened bind of the longer path would
    // have left.
    EXPECT_FALSE(platform::pathExists(path.substr(0, 107)));
}

// A plain start and stop leaves no file; then a socket put at the path by someone else after start
// survives stop, checked by inode.
TEST(HostSocket, StopRemovesOnlyItsOwnSocketFile) {
    {
        HostFixture f;
        f.host->start();
        f.host->stop();
        EXPECT_FALSE(platform::pathExists(f.socketPath()));
    }
    HostFixture f;
    f.host->start();
    // Someone replaced the path (a new host after this one's file was lost): it stays.
    ASSERT_TRUE(platform::removePath(f.socketPath()));
    leaveStaleSocket(f.socketPath());
    ino_t other = inodeOf(f.socketPath());
    f.host->stop();
    EXPECT_EQ(inodeOf(f.socketPath()), other);
}

TEST(HostSocket, PeersOfAnotherUserGetNothing) {
    HostFixture f;
    f.host->start();
    // The fake reports this user's uid until it is changed, and the override holds for the rest of
    // the test.
    auto credentials = std::make_shared<platform::fake::FakePeerCredentials>(::getuid());
    platform::ScopedOverride installed(platform::peerCredentialsSlot(), credentials);
    auto mine = f.client("mine");
    ASSERT_TRUE(mine->connected());

    // The host asks for the peer after the client's own check: flip it in between.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    auto a = welmo::makeUnixSocketAddress(f.socketPath());
    // Every peer connecting from here on is reported as another user.
    credentials->setUser(::getuid() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&*a), sizeof *a), 0);
    auto hello = welmo::TermFrame::control(TermMessage{"hello"}).encoded();
    (void)!::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    char buf[64];
    // A 5 s receive timeout makes a host that never closes fail the test instead of hanging; a
    // timeout error is neither 0 nor ECONNRESET.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = ::read(fd, buf, sizeof buf);
    // Closed without a byte (a reset, as the hello was never read).
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << errno;
    ::close(fd);
    credentials->setUser(::getuid());
    // Restored, and only "mine" is still a client of the host.
    EXPECT_EQ(f.host->onQueue([&] { return f.host->clientCount(); }), 1u);
}

TEST(HostSocket, ARealProcessOfAnotherUserIsTurnedAway) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to become another user";
    }
    HostFixture f;
    f.host->start();
    // The socket is private to this user; let the other user reach it for the test.
    ::chmod(f.socketPath().c_str(), 0666);
    for (std::string d = platform::parentPath(f.socketPath()); d.size() > 1; d = platform::parentPath(d)) {
        ::chmod(d.c_str(), 0711);
        if (d == f.dir.path()) {
            break;
        }
    }
    auto a = welmo::makeUnixSocketAddress(f.socketPath());
    pid_t child = ::fork();
    if (child == 0) {
        // The child's exit code tells what happened: 2 it could not change user, 3 connect failed,
        // 4 it read bytes or an error, 0 the host closed with nothing sent.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0) {
            ::_exit(3);
        }
        char buf[16];
        ssize_t n = ::read(fd, buf, sizeof buf);
        ::_exit(n == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(HostSocket, AnotherUsersSocketIsNeverRemoved) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    HostFixture f;
    platform::createDirectories(platform::parentPath(f.socketPath()), 0700);
    leaveStaleSocket(f.socketPath());
    // The leftover socket now belongs to another user, so start must refuse it and leave it at the
    // same inode.
    ASSERT_EQ(::chown(f.socketPath().c_str(), 65534, 65534), 0);
    ino_t theirs = inodeOf(f.socketPath());
    EXPECT_EQ(startFails(*f.host), TermHostError::Kind::socket);
    EXPECT_EQ(inodeOf(f.socketPath()), theirs);
}
