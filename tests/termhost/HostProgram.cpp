// "tovwelmo term-host" becomes the host program that sits beside the tool's real file, keeping the
// tool's command line; a program of that name anywhere else never runs in its place.

#include "RealHost.hpp"
#include "platform/Files.hpp"
#include "platform/ProcessInfo.hpp"
#include "term/client/TermHostRefresh.hpp"

#include <filesystem>

using namespace welmo;
using namespace welmo::hosttest;

namespace {

// A folder on PATH holding a program named like the host that only leaves a trace.
struct Decoy {
    std::string folder;
    std::string trace;
    Decoy(const platform::fake::TempDir& dir, std::vector<std::string>& env)
        : folder(dir / "decoys"), trace(dir / "decoy-ran") {
        platform::createDirectories(folder);
        std::string program = folder + "/tovwelmo-term-host";
        EXPECT_TRUE(platform::writeFileAtomically(
            program, "#!/bin/sh\necho \"$@\" > '" + trace + "'\nexit 7\n", 0755));
        env.push_back("PATH=" + folder + ":/usr/bin:/bin");
    }
    bool ran() const { return platform::pathExists(trace); }
};

} // namespace

TEST_F(RealHost, ReachedThroughALinkTheToolRunsTheHostBesideItsRealFile) {
    Decoy decoy(dir, env);
    // As the integration links the tool into ~/.local/bin, next to the decoy.
    std::string link = decoy.folder + "/tovwelmo";
    ASSERT_EQ(::symlink(TOVWELMO, link.c_str()), 0);
    Child host({link, "term-host"}, env, dir / "host.log");
    ASSERT_TRUE(waitForSocket()) << file("host.log");
    auto c = client();
    auto welcome = c->expect("welcome");
    ASSERT_TRUE(welcome);
    // The keeper compares this with its own build to decide whether the host must be replaced.
    EXPECT_EQ(welcome->client, "2.0 (49)");
    EXPECT_FALSE(decoy.ran());

    // The same process with the tool's command line, so the keeper still knows it for a host.
    auto line = platform::processInfo()->commandLine(host.pid());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->arguments, (std::vector<std::string>{link, "term-host"}));
    uint32_t me = uint32_t(::getuid());
    EXPECT_TRUE(TermHostRefresh::isHostProcess(line->path, line->arguments, me, me)) << line->path;

    ::kill(host.pid(), SIGTERM);
    EXPECT_EQ(host.wait(10s), 0) << file("host.log");
    EXPECT_FALSE(platform::pathExists(socket));
}

TEST_F(RealHost, AToolWithoutItsHostProgramSaysSoAndStartsNothing) {
    Decoy decoy(dir, env);
    std::string lone = dir / "lone/tovwelmo";
    platform::createDirectories(dir / "lone");
    std::error_code ec;
    std::filesystem::create_hard_link(TOVWELMO, lone, ec);
    if (ec) {
        ASSERT_TRUE(std::filesystem::copy_file(TOVWELMO, lone, ec)) << ec.message();
    }
    Child tool({lone, "term-host"}, env, dir / "lone.log");
    EXPECT_EQ(tool.wait(10s), 1);
    EXPECT_NE(file("lone.log").find("error: the session host program tovwelmo-term-host is missing"),
              std::string::npos)
        << file("lone.log");
    EXPECT_FALSE(decoy.ran());
    EXPECT_FALSE(platform::pathExists(socket));

    // Its other commands do not need the host.
    Child version({lone, "--version"}, env, dir / "version.log");
    EXPECT_EQ(version.wait(10s), 0);
    EXPECT_EQ(file("version.log"), "tovwelmo 2.0 (49)\n");
}
