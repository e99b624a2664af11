#include "Relay.hpp"
#include "RunningRelay.hpp"
#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"

#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace welmo;
using namespace welmo::testing;

namespace {

ChildResult runRelay(std::vector<std::string> arguments) {
    ChildSpec spec;
    spec.program = RELAY;
    spec.arguments = std::move(arguments);
    spec.captureError = true;
    spec.timeout = std::chrono::seconds(10);
    return runChild(spec);
}

TEST_F(RelayTest, TheProgramJoinsAndNeverWritesATokenDown) {
    std::string errors = dir.path() + "/relay.err";
    std::string log = dir.path() + "/pushes.jsonl";
    RunningRelay relay({"--push-log", log}, errors);
    ASSERT_NE(relay.port, 0);
    WelmoRelayURL::setBase(
        *Url::parse("ws://127.0.0.1:" + std::to_string(relay.port) + "/api/welmo-relay/v1/"));
    const std::string token = "Tk-7f3c9a1e-secret";
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", token));
    ASSERT_TRUE(startLogged(*listen, loop.queue())->waitReady());
    auto intruder = pipeTo(WelmoRelayURL::listen("mac1", token + "x"));
    EXPECT_EQ(startLogged(*intruder, loop.queue())->waitClosed(), "HTTP 401");
    auto offline = pipeTo(WelmoRelayURL::connect("mac2"));
    EXPECT_EQ(startLogged(*offline, loop.queue())->waitClosed(), "Mac offline");
    int status = relay.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream in(errors);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("mac1"), std::string::npos) << written;
    EXPECT_EQ(written.find("Tk-7f3c9a1e"), std::string::npos) << written;
    // Plain ws on loopback is what it is for: nothing to warn of.
    EXPECT_EQ(written.find("warning"), std::string::npos) << written;
}

// Without "--state" and "--push-log" the bindings and the push log go into the state folder: the
// one systemd names, else the XDG one, else the one under the home folder.
TEST_F(RelayTest, TheProgramKeepsItsFilesInTheStateFolder) {
    struct Row {
        std::vector<std::string> environment;
        std::string folder;
    };
    const std::string d = dir.path();
    const Row rows[] = {
        {{"STATE_DIRECTORY=" + d + "/unit:" + d + "/second", "XDG_STATE_HOME=" + d + "/xdg"}, d + "/unit"},
        {{"STATE_DIRECTORY", "XDG_STATE_HOME=" + d + "/xdg"}, d + "/xdg/tovik-welmo-relay"},
        {{"STATE_DIRECTORY", "XDG_STATE_HOME", "HOME=" + d + "/home"},
         d + "/home/.local/state/tovik-welmo-relay"},
    };
    int n = 0;
    for (const auto& row : rows) {
        std::string macID = "mac" + std::to_string(++n);
        RunningRelay relay({}, d + "/relay" + std::to_string(n) + ".err", row.environment, false);
        ASSERT_NE(relay.port, 0) << row.folder;
        WelmoRelayURL::setBase(
            *Url::parse("ws://127.0.0.1:" + std::to_string(relay.port) + "/api/welmo-relay/v1/"));
        auto listen = pipeTo(WelmoRelayURL::listen(macID, "tok"));
        ASSERT_TRUE(startLogged(*listen, loop.queue())->waitReady()) << row.folder;
        EXPECT_EQ(post(macID, "Bearer tok", R"({"device":"d","payload":"p","kind":"status"})", relay.port),
                  200);
        EXPECT_TRUE(platform::pathExists(row.folder + "/relay-bindings.json")) << row.folder;
        EXPECT_TRUE(platform::pathExists(row.folder + "/pushes.jsonl")) << row.folder;
    }
}

TEST(RelayProgram, BadArgumentsAreRefused) {
    struct Row {
        std::vector<std::string> arguments;
        const char* error;
    };
    const Row rows[] = {
        {{}, "--listen ADDR:PORT is required"},
        {{"--listen"}, "--listen needs a value"},
        {{"--listen", "127.0.0.1"}, "--listen wants ADDR:PORT"},
        {{"--listen", "127.0.0.1:70000"}, "not a port: 70000"},
        {{"--listen", "127.0.0.1:0", "--push-log", "a", "--push-forward", "http://127.0.0.1/"},
         "--push-log and --push-forward exclude each other"},
        {{"--listen", "127.0.0.1:0", "--tls-cert", "/nonexistent.pem"}, "TLS needs both"},
        {{"--listen", "127.0.0.1:0", "--push-ca", "ca.pem"}, "--push-ca goes with --push-forward"},
        {{"--listen", "127.0.0.1:0", "--state", ""}, "--state needs a value"},
        {{"--bogus"}, "unknown option --bogus"},
    };
    for (const auto& row : rows) {
        auto result = runRelay(row.arguments);
        EXPECT_NE(result.exitCode, 0) << row.error;
        EXPECT_NE(result.error.find(std::string("error: ") + row.error), std::string::npos) << result.error;
    }
    auto help = runRelay({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("share tokens"), std::string::npos) << help.output;
    // A Linux user runs it for computers of every kind.
    EXPECT_EQ(help.output.find("Mac"), std::string::npos) << help.output;
    EXPECT_NE(help.output.find("256 devices per computer"), std::string::npos) << help.output;
}

TEST(RelayProgram, SaysItsVersion) {
    auto version = runRelay({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output.rfind("tovwelmo-relay ", 0), 0u) << version.output;
    EXPECT_TRUE(version.output.size() > 15 && std::isdigit(static_cast<unsigned char>(version.output[15])))
        << version.output;
    EXPECT_EQ(version.error, "");
}

// Without TLS beyond loopback the tokens in the request addresses travel in the clear: the relay says
// so. The addresses are documentation ones, not on this machine, so nothing is listened on.
TEST(RelayProgram, WarnsOfPlainWebSocketsBeyondLoopback) {
    for (std::string listen : {"192.0.2.1:0", "[2001:db8::1]:0"}) {
        auto result =
            runRelay({"--listen", listen, "--state", "/nonexistent/b.json", "--push-log", "/nonexistent/p"});
        EXPECT_NE(result.error.find("warning: listening on "), std::string::npos) << result.error;
        EXPECT_NE(result.error.find("without --tls-cert and --tls-key"), std::string::npos) << result.error;
    }
}

} // namespace

// The thread that forwards asks for the shortest time slice the kernel grants, so that it runs soon
// after each wake-up; on kernels that show no slice there is nothing to look at.
TEST(RelayProgram, ForwardsOnAShortTimeSlice) {
    auto slice = [](pid_t pid) -> long {
        std::ifstream sched("/proc/" + std::to_string(pid) + "/sched");
        std::string line;
        while (std::getline(sched, line)) {
            if (line.rfind("se.slice", 0) == 0) {
                return std::stol(line.substr(line.find(':') + 1));
            }
        }
        return -1;
    };
    if (slice(::getpid()) < 0) {
        GTEST_SKIP() << "this kernel shows no time slice";
    }
    platform::fake::TempDir dir;
    RunningRelay relay({}, dir.path() + "/relay.log");
    ASSERT_NE(relay.port, 0);
    // Asked before it says it listens.
    const long seen = slice(relay.pid);
    EXPECT_GT(seen, 0);
    EXPECT_LE(seen, 100'000) << "nanoseconds";
}
