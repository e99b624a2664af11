#include "platform/Instance.hpp"
#include "platform/fake/TempDir.hpp"

#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace welmo;
using namespace std::chrono_literals;
using platform::SingleInstance;

namespace {

// What the running side does with one later start: reads it to the end and answers.
std::string serveOne(const SingleInstance& first) {
    std::optional<platform::OwnedFd> fd;
    for (auto end = std::chrono::steady_clock::now() + 30s; !fd && std::chrono::steady_clock::now() < end;) {
        pollfd p{first.listener(), POLLIN, 0};
        ::poll(&p, 1, 100);
        fd = first.accept();
    }
    if (!fd) {
        return "(nobody came)";
    }
    std::string request;
    char buffer[256];
    for (;;) {
        pollfd p{fd->get(), POLLIN, 0};
        ::poll(&p, 1, 10000);
        ssize_t n = ::recv(fd->get(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        request.append(buffer, size_t(n));
    }
    ::send(fd->get(), platform::kInstanceTaken, std::strlen(platform::kInstanceTaken), MSG_NOSIGNAL);
    return request;
}

TEST(InstanceLock, TheFirstListensALaterOneHandsItsRequestOver) {
    platform::fake::TempDir tmp;
    const std::string folder = tmp / "tovik-welmo";
    auto first = SingleInstance::claim(folder);
    ASSERT_EQ(first.role(), SingleInstance::Role::first) << first.problem();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder + "/instance.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The lock is held per open file, so a second claim in this process is a later start.
    auto later = SingleInstance::claim(folder);
    ASSERT_EQ(later.role(), SingleInstance::Role::other);
    auto served = std::async(std::launch::async, [&] { return serveOne(first); });
    EXPECT_TRUE(later.hand("{\"show\":[]}", 30s));
    EXPECT_EQ(served.get(), "{\"show\":[]}");
}

TEST(InstanceLock, AFirstThatEndedLeavesTheLockToTheNextStart) {
    platform::fake::TempDir tmp;
    const std::string folder = tmp / "tovik-welmo";
    {
        auto first = SingleInstance::claim(folder);
        ASSERT_EQ(first.role(), SingleInstance::Role::first);
    }
    // Its socket is still there; the next start takes the lock and listens anew.
    auto next = SingleInstance::claim(folder);
    EXPECT_EQ(next.role(), SingleInstance::Role::first) << next.problem();
}

TEST(InstanceLock, ALaterStartGivesUpOnAFirstThatDoesNotAnswer) {
    platform::fake::TempDir tmp;
    const std::string folder = tmp / "tovik-welmo";
    auto first = SingleInstance::claim(folder);
    ASSERT_EQ(first.role(), SingleInstance::Role::first);
    auto later = SingleInstance::claim(folder);
    // The connection waits in the backlog, never read: the deadline ends the wait with a no.
    EXPECT_FALSE(later.hand("{\"show\":[]}", 300ms));
}

// In /tmp (a session without a runtime folder) anyone may make the folder first: whatever is not the
// user's own closed folder is refused with the reason, and nothing is put in it.
TEST(InstanceLock, AFolderThatIsNotPrivateIsNotUsed) {
    platform::fake::TempDir tmp;
    ASSERT_EQ(::mkdir((tmp / "elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), (tmp / "link").c_str()), 0);
    ASSERT_EQ(::close(::open((tmp / "file").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    for (const auto& [name, mode] :
         {std::pair{"open", 0777}, {"readable", 0755}, {"enterable", 0711}, {"group", 0770}}) {
        ASSERT_EQ(::mkdir((tmp / name).c_str(), 0700), 0);
        ASSERT_EQ(::chmod((tmp / name).c_str(), mode_t(mode)), 0);
    }
    struct Case {
        std::string folder;
        std::string says;
    } cases[] = {
        {tmp / "link", "link"},
        {tmp / "file", "not a folder"},
        {tmp / "missing/parent", "No such file"},
        {tmp / "open", "mode 0777"},
        {tmp / "readable", "mode 0755"},
        {tmp / "enterable", "mode 0711"},
        {tmp / "group", "mode 0770"},
    };
    for (const auto& c : cases) {
        auto instance = SingleInstance::claim(c.folder);
        EXPECT_EQ(instance.role(), SingleInstance::Role::unguarded) << c.folder;
        EXPECT_NE(instance.problem().find(c.says), std::string::npos)
            << c.folder << ": " << instance.problem();
        EXPECT_EQ(instance.listener(), -1) << c.folder;
    }
    // Nothing was made in the refused folders, nor left changed.
    for (const char* name : {"elsewhere", "open", "readable"}) {
        EXPECT_NE(::access((tmp / name + "/instance.lock").c_str(), F_OK), 0) << name;
        EXPECT_NE(::access((tmp / name + "/instance.sock").c_str(), F_OK), 0) << name;
    }
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "open").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    if (::geteuid() == 0) {
        // Another user's folder, even one closed like the user's own, is never trusted: its owner
        // could listen on the socket and read what a later start hands over.
        ASSERT_EQ(::mkdir((tmp / "theirs").c_str(), 0700), 0);
        ASSERT_EQ(::chown((tmp / "theirs").c_str(), 65534, 65534), 0);
        auto instance = SingleInstance::claim(tmp / "theirs");
        EXPECT_EQ(instance.role(), SingleInstance::Role::unguarded);
        EXPECT_NE(instance.problem().find("another user"), std::string::npos) << instance.problem();
        EXPECT_NE(::access((tmp / "theirs/instance.lock").c_str(), F_OK), 0);
    }
}

} // namespace
