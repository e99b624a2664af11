/*
 * Checks three platform helpers: the path test that decides whether a file lies strictly inside a
 * folder, the Linux app lookup that finds a running process only when its executable sits inside
 * the given bundle and can then end it, and the mapping from named sounds to sound-theme events.
 * The app test starts a real child from a copied binary, checks lookups against the wrong bundle,
 * against "/" and against the test's own pid, then terminates the child, reaps it and checks that
 * the handle refuses to signal it again.
 */
#include "platform/Apps.hpp"
#include "platform/Sound.hpp"
#include "platform/fake/StartedChild.hpp"
#include "platform/fake/TempDir.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace welmo;

namespace {

// Only the first case is true; the folder itself, a sibling sharing the prefix, "/", a path
// climbing out through "..", a folder with a trailing slash or a "." part, and relative paths must
// all be refused.
TEST(LiesInside, OnlyStrictlyInsideAPlainFolder) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {
        {"/Applications/Mail.app/Contents/MacOS/Mail", "/Applications/Mail.app", true},
        {"/Applications/Mail.app", "/Applications/Mail.app", false},
        {"/Applications/Mail.application/x", "/Applications/Mail.app", false},
        {"/usr/bin/sh", "/", false},
        {"/Applications/Mail.app/../../usr/bin/sh", "/Applications/Mail.app", false},
        {"/Applications/Mail.app/x", "/Applications/Mail.app/", false},
        {"/Applications/Mail.app/x", "/Applications/./Mail.app", false},
        {"relative/x", "relative", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::liesInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
    }
}

TEST(LinuxApps, FindsAProcessOnlyInsideItsBundle) {
    namespace fs = std::filesystem;
    platform::fake::TempDir tmp;
    std::string bundle = tmp / "Sleeper.app";
    fs::create_directories(bundle + "/Contents/MacOS");
    std::string exe = bundle + "/Contents/MacOS/Sleeper";
    // The copy puts a real executable inside the bundle, so the process's executable path lies
    // under it; canonical resolves /bin/sleep in case it is a link.
    fs::copy_file(fs::canonical("/bin/sleep"), exe);
    // Asks sleep for 30 seconds, longer than the test's own wait of about five seconds, so the
    // child is still alive when it is looked up.
    platform::fake::StartedChild child(exe, {"Sleeper", "30"}, "", {});
    ASSERT_TRUE(child);
    auto apps = platform::makeLinuxApps();

    EXPECT_FALSE(apps->find(child.pid(), tmp / "Other.app"));
    EXPECT_FALSE(apps->find(child.pid(), "/"));
    // The test process itself is refused too, because "/" never counts as a folder to lie inside.
    EXPECT_FALSE(apps->find(int32_t(::getpid()), "/"));
    EXPECT_EQ(apps->pidsInside(bundle), std::vector<int32_t>{child.pid()});
    auto found = apps->find(child.pid(), bundle);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid(), child.pid());
    EXPECT_TRUE(found->terminate());
    int status = 0;
    pid_t reaped = 0;
    // WNOHANG makes waitpid return 0 while the child still runs; 250 tries at 20 ms each wait
    // about five seconds in all.
    for (int i = 0; i < 250 && reaped == 0; ++i) {
        reaped = ::waitpid(child.pid(), &status, WNOHANG);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(reaped, child.pid());
    // terminate must end the child with SIGTERM, not with another signal.
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // Held by identity: the ended process is never signalled again, whoever has its pid now.
    EXPECT_FALSE(found->forceTerminate());
}

TEST(Sound, NamedSoundsMapToTheThemesEvents) {
    EXPECT_EQ(platform::soundThemeEvent("Tink"), "message-new-instant");
    EXPECT_EQ(platform::soundThemeEvent("Funk"), "dialog-warning");
    EXPECT_EQ(platform::soundThemeEvent("Glass"), "bell");
}

} // namespace
