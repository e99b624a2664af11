// The real `tovwelmo term-host` with its gateway, reached by the real welmo-peer over loopback TCP
// and through the real relay program.
#include "../relay/RunningRelay.hpp"
#include "../termhost/LoginShell.hpp"
#include "GatewayFixture.hpp"

#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace welmo;
using namespace welmo::testing;
using welmo::hosttest::loginShellRunsCommands;

namespace {

// A program run with the given environment added; its output goes to a file. Ended when it goes.
struct Program {
    // -1 means there is no child to stop or reap. Callers that wait for the child themselves set
    // it back to -1.
    pid_t pid = -1;

    // In the child, stdout and stderr go to `output` (created with mode 0600 and truncated) and
    // stdin comes from /dev/null. Each "NAME=value" in env is added, then args[0] is run as a
    // path. If exec fails the child exits with 127. The parent only keeps the pid.
    Program(std::vector<std::string> args, const std::vector<std::string>& env, const std::string& output) {
        pid = ::fork();
        if (pid == 0) {
            int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            for (const auto& e : env) {
                ::putenv(const_cast<char*>(e.c_str()));
            }
            std::vector<char*> argv;
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            // execv needs the argument array to end with a null pointer.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Program() {
        // Sends SIGTERM and then waits, so no zombie is left. This is skipped when fork failed or
        // the caller has already reaped the child.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// What a finished program printed and how it ended.
struct Ran {
    // The exit code, or -1 when the program did not exit normally.
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file. A file that cannot be opened yields an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The TCP ports the process listens on, from its socket descriptors and the kernel's tables.
std::vector<uint16_t> listeningPorts(pid_t pid) {
    // Each socket descriptor links to "socket:[N]". For "socket:[12345]" (14 characters),
    // substr(8, 5) leaves "12345", the inode that the kernel's tables list.
    std::set<std::string> inodes;
    std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = ::opendir(fdDir.c_str())) {
        while (auto* entry = ::readdir(dir)) {
            char target[256];
            ssize_t n = ::readlink((fdDir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            if (n > 0) {
                std::string t(target, size_t(n));
                if (t.rfind("socket:[", 0) == 0) {
                    inodes.insert(t.substr(8, t.size() - 9));
                }
            }
        }
        ::closedir(dir);
    }
    std::vector<uint16_t> ports;
    // Both the IPv4 and IPv6 tables are read. The first getline drops each table's header row.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            // State 0A is the kernel's code for a listening socket. The local address ends in the
            // port in hex, so "0100007F:1F90" gives 0x1F90 = 8080.
            if (state == "0A" && inodes.count(inode)) {
                ports.push_back(uint16_t(std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16)));
            }
        }
    }
    return ports;
}

class RealTermHost : public GatewayFixture {
  protected:
    void SetUp() override {
        // Skips the test when no login shell can run commands. Otherwise the remote folder is the
        // one the host finds under the XDG_DATA_HOME given in env().
        SKIP_WITHOUT_A_LOGIN_SHELL();
        GatewayFixture::SetUp();
        // The host reads the same folder, on the real clock.
        RemoteIdentity::setClock(nullptr);
        use(temp / "data/TovikWelmo/remote");
        RemoteIdentity::setEnabled(true);
    }

    // Every child gets its own home, data, config and cache folders under temp, so host and peers
    // share state only through these folders.
    std::vector<std::string> env() const {
        return {"HOME=" + (temp / "home"), "XDG_DATA_HOME=" + (temp / "data"),
                "XDG_CONFIG_HOME=" + (temp / "config"), "XDG_CACHE_HOME=" + (temp / "cache"),
                "TOVIK_WELMO_RELAY=" + relayBase,
                // No daemon answers here: the host never publishes on the test machine's network.
                "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (temp / "no-bus")};
    }

    void startRelayProgram() {
        // Fails the test if the relay gives no port. Otherwise the relay address handed to the
        // host and peers is built from that port.
        relayProgram = std::make_unique<RunningRelay>(
            std::vector<std::string>{"--push-log", temp / "pushes.jsonl"}, temp / "relay.log");
        ASSERT_NE(relayProgram->port, 0);
        relayBase = "ws://127.0.0.1:" + std::to_string(relayProgram->port) + "/api/welmo-relay/v1/";
    }

    // Polls the child's listening sockets and returns the first port found. If eventually gives up
    // first, nullopt is returned.
    std::optional<uint16_t> startTermHost() {
        hostProgram = std::make_unique<Program>(std::vector<std::string>{TOVWELMO, "term-host"}, env(),
                                                temp / "host.log");
        std::optional<uint16_t> port;
        eventually([&] {
            auto ports = listeningPorts(hostProgram->pid);
            if (!ports.empty()) {
                port = ports.front();
            }
            return port.has_value();
        });
        return port;
    }

    Ran peer(std::vector<std::string> args) {
        // The static counter gives every run its own output files. The first run writes peer-out-1
        // and peer-out-1.err.
        static int runs = 0;
        std::string out = temp / ("peer-out-" + std::to_string(++runs));
        std::string err = out + ".err";
        std::vector<std::string> argv{WELMO_PEER};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string command;
        for (const auto& a : argv) {
            // Each argument is wrapped in single quotes so the shell passes it as one word.
            command += "'" + a + "' ";
        }
        Ran ran;
        ran.status = std::system((command + ">" + out + " 2>" + err).c_str());
        // std::system returns a wait status, and only a normal exit is decoded to its code.
        ran.status = WIFEXITED(ran.status) ? WEXITSTATUS(ran.status) : -1;
        ran.out = slurp(out);
        ran.err = slurp(err);
        return ran;
    }

    // Used until startRelayProgram replaces it with the running relay's port.
    std::string relayBase = "ws://127.0.0.1:9/api/welmo-relay/v1/";
    std::unique_ptr<RunningRelay> relayProgram;
    std::unique_ptr<Program> hostProgram;
};

} // namespace

TEST_F(RealTermHost, APeerPairsAsksForTheStatusAndUsesASession) {
    auto pairing = RemoteIdentity::newPairing();
    auto port = startTermHost();
    ASSERT_TRUE(port) << slurp(temp / "host.log");
    std::string tcp = "127.0.0.1:" + std::to_string(*port);
    std::string key = temp / "first.key";

    auto status = peer({"--link", pairing.linkText(), "--tcp", tcp, "--key", key, "status"});
    ASSERT_EQ(status.status, 0) << status.err;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(status.out, std::regex("\nlevel: (ok|busy|overloaded|critical)\n")))
        << status.out;
    ASSERT_TRUE(std::regex_search(status.out, m, std::regex("\napps: ([0-9]+)\n")));
    EXPECT_LE(std::stoi(m[1]), 12);
    ASSERT_TRUE(std::regex_search(status.out, m, std::regex("\nmemory: [0-9]+ of ([0-9]+) GiB\n")));
    auto meminfo = slurp("/proc/meminfo");
    std::smatch total;
    ASSERT_TRUE(std::regex_search(meminfo, total, std::regex("MemTotal:\\s+([0-9]+) kB")));
    // /proc/meminfo gives kB. For example, 16'384'000 kB × 1024 / 2^30 = 15.625, which llround
    // makes 16, the GiB the peer should print.
    EXPECT_EQ(std::stoll(m[1]), std::llround(std::stod(total[1]) * 1024 / 1073741824.0));

    // The code is used up: a second device with it is refused.
    auto second = peer({"status", "--link", pairing.linkText(), "--tcp", tcp});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "closed: not paired\n");

    // The paired device comes back with its key.
    auto echo = peer({"echo", "--link", pairing.linkText(), "--tcp", tcp, "--key", key, "typed-far-away"});
    EXPECT_EQ(echo.status, 0) << echo.err;
    EXPECT_EQ(echo.out, "echoed: typed-far-away\n");

    // An unknown op is answered with an error op, and the peer still exits 0.
    auto unknown = peer({"op", "--link", pairing.linkText(), "--tcp", tcp, "--key", key, "welmo.nosuch"});
    EXPECT_EQ(unknown.status, 0) << unknown.err;
    EXPECT_EQ(unknown.out, "{\"error\":\"unknown op welmo.nosuch\",\"op\":\"error\"}\n");
    auto external = peer({"op", "--link", pairing.linkText(), "--tcp", tcp, "--key", key, "welmo.external"});
    EXPECT_EQ(external.out, "{\"data\":\"[]\",\"op\":\"welmo.external\"}\n");

    // What the doors could not do goes to the host's diagnostics.
    auto log = slurp(temp / "host.log");
    EXPECT_NE(log.find("remote access: advertising: unavailable"), std::string::npos) << log;
    EXPECT_NE(log.find("remote access: relay: "), std::string::npos) << log;
    // So does the port a person would need to reach it by hand.
    EXPECT_NE(log.find("remote access: listening on TCP port " + std::to_string(*port) + "\n"),
              std::string::npos)
        << log;
}

TEST_F(RealTermHost, TheSwitchOpensAndClosesBothDoors) {
    startRelayProgram();
    auto pairing = RemoteIdentity::newPairing();
    auto port = startTermHost();
    ASSERT_TRUE(port) << slurp(temp / "host.log");
    std::string key = temp / "device.key";

    // The relay sees the listen socket soon after the start; until then a device reads "Mac offline".
    Ran echo;
    // Retries for up to 10 s while the relay learns of the host; echo keeps the last attempt.
    eventually(
        [&] {
            echo =
                peer({"echo", "--link", pairing.linkText(), "--relay", relayBase, "--key", key, "via-relay"});
            return echo.status == 0;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(echo.out, "echoed: via-relay\n") << echo.err;
    auto tcp = peer({"echo", "--link", pairing.linkText(), "--tcp", "127.0.0.1:" + std::to_string(*port),
                     "--key", key, "via-tcp"});
    EXPECT_EQ(tcp.out, "echoed: via-tcp\n") << tcp.err;

    // Turning remote access off must close the TCP listener within 6 s. The relay must then report
    // the Mac offline.
    RemoteIdentity::setEnabled(false);
    auto off = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return listeningPorts(hostProgram->pid).empty(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - off, std::chrono::seconds(6));
    EXPECT_TRUE(eventually([&] {
        auto late = peer({"status", "--link", pairing.linkText(), "--relay", relayBase, "--key", key});
        return late.err == "closed: Mac offline\n";
    }));

    RemoteIdentity::setEnabled(true);
    EXPECT_TRUE(eventually([&] { return !listeningPorts(hostProgram->pid).empty(); }));
}

// Each row must make the peer exit with 2 and print exactly one error line followed by the usage
// line.
TEST(WelmoPeer, RefusesBadArgumentsThroughItsTable) {
    const std::string usage =
        "usage: welmo-peer status --link LINK (--tcp HOST:PORT | --relay BASE) [--key FILE] [--timeout S]\n";
    // A well-formed link, so the rows that use it fail only on their transport flags.
    const std::string link =
        "tovikwelmo://pair?v=1&id=abc&name=Mac&key=" + std::string(43, 'A') + "&code=CODE";
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Row> rows = {
        {{"status", "--tcp", "127.0.0.1:1"}, "error: --link is required\n" + usage},
        {{"status", "--link", "https://example.com", "--tcp", "127.0.0.1:1"},
         "error: --link is no pairing link\n" + usage},
        {{"--link", link, "status"}, "error: give one of --tcp HOST:PORT and --relay BASE\n" + usage},
        {{"--link", link, "--tcp", "127.0.0.1:1", "--relay", "ws://127.0.0.1:2/", "status"},
         "error: give one of --tcp HOST:PORT and --relay BASE\n" + usage},
        {{"--link", link, "--relay", "ws://relay.example/", "status"},
         "error: --relay wants a wss address, or ws to this machine\n" + usage},
    };
    for (const auto& row : rows) {
        std::string command = WELMO_PEER;
        for (const auto& a : row.args) {
            command += " '" + a + "'";
        }
        // A fresh temp folder per row keeps each row's stderr apart.
        platform::fake::TempDir dir;
        int status = std::system((command + " >/dev/null 2>" + (dir / "err")).c_str());
        EXPECT_EQ(WEXITSTATUS(status), 2) << command;
        EXPECT_EQ(slurp(dir / "err"), row.err) << command;
    }
}

namespace {

// The watcher's lines: the seconds and the rest, in order.
std::vector<std::pair<double, std::string>> watchLines(const std::string& text) {
    // Splits each line at its first space into seconds and text, so "1.25 state searching" gives
    // (1.25, "state searching"). Lines without a space are skipped.
    std::vector<std::pair<double, std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto space = line.find(' ');
        if (space != std::string::npos) {
            lines.emplace_back(std::stod(line.substr(0, space)), line.substr(space + 1));
        }
    }
    return lines;
}

// Drops the times, so only the order of the lines is compared.
std::vector<std::string> withoutTimes(const std::vector<std::pair<double, std::string>>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        out.push_back(l.second);
    }
    return out;
}

} // namespace

TEST_F(RealTermHost, AWatchingPeerFollowsTheMacThroughTheRelay) {
    startRelayProgram();
    auto pairing = RemoteIdentity::newPairing();
    auto port = startTermHost();
    ASSERT_TRUE(port) << slurp(temp / "host.log");
    // The same link with another code, so the relay forwards it but the host refuses it.
    auto wrong = pairing;
    wrong.code = "WRONGCODE";
    // Reachable through the relay once a stranger is refused rather than told the Mac is offline.
    ASSERT_TRUE(eventually(
        [&] {
            return peer({"status", "--link", wrong.linkText(), "--relay", relayBase}).err ==
                   "closed: not paired\n";
        },
        std::chrono::seconds(10)));

    auto watchEnv = env();
    watchEnv.push_back("TOVIK_PEER_RELAY=1");
    {
        // A wrong code: refused, and no new attempt follows within the 5 s a failure waits.
        std::string out = temp / "watch-wrong.out";
        {
            // A 7 s timeout is longer than the 5 s a failure waits, so a retry would have shown in
            // the output.
            Program watcher(
                {WELMO_PEER, "watch", "--link", wrong.linkText(), "--relay", relayBase, "--timeout", "7"},
                watchEnv, out);
            int status = 0;
            ASSERT_EQ(::waitpid(watcher.pid, &status, 0), watcher.pid);
            // The child has already been reaped here. -1 keeps the destructor from killing and
            // waiting for it again.
            watcher.pid = -1;
            EXPECT_EQ(WEXITSTATUS(status), 1);
        }
        EXPECT_EQ(withoutTimes(watchLines(slurp(out))),
                  (std::vector<std::string>{"state searching", "state connecting relay", "state rejected"}));
    }

    std::string out = temp / "watch.out";
    Program watcher({WELMO_PEER, "watch", "--link", pairing.linkText(), "--relay", relayBase, "--key",
                     temp / "watcher.key", "--timeout", "60"},
                    watchEnv, out);
    // Counts the printed lines whose text begins with "status ".
    auto statuses = [&] {
        int n = 0;
        for (const auto& l : watchLines(slurp(out))) {
            n += l.second.rfind("status ", 0) == 0 ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(eventually([&] { return statuses() >= 4; }, std::chrono::seconds(20))) << slurp(out);
    auto lines = watchLines(slurp(out));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].second, "state searching");
    EXPECT_EQ(lines[1].second, "state connecting relay");
    EXPECT_EQ(lines[2].second, "state connected");
    // Every status carries its date, so each answer is printed. The first answer may take the host
    // longer (its first sample); the polls after it follow every 3 s.
    std::vector<double> at;
    for (const auto& l : lines) {
        if (l.second.rfind("status ", 0) == 0) {
            at.push_back(l.first);
        }
    }
    // Starting at 2 skips the first gap. The tolerance of 1.0 accepts gaps from 2 to 4 s.
    for (size_t i = 2; i < at.size(); ++i) {
        EXPECT_NEAR(at[i] - at[i - 1], 3.0, 1.0) << slurp(out);
    }

    // Whether the watcher printed `line` after its first `from` lines.
    auto printedAfter = [&](size_t from, const std::string& line) {
        auto now = watchLines(slurp(out));
        // `from` is clamped to the line count, so a stale count cannot run past the end.
        return std::any_of(now.begin() + std::min(from, now.size()), now.end(),
                           [&](const auto& l) { return l.second == line; });
    };
    // The gateway goes away mid-poll: its links close, the relay then says the Mac is offline, and
    // the watcher tries again every 5 s until the gateway is back.
    size_t before = lines.size();
    RemoteIdentity::setEnabled(false);
    ASSERT_TRUE(eventually([&] { return printedAfter(before, "state failed: Mac offline"); },
                           std::chrono::seconds(20)))
        << slurp(out);
    auto gone = watchLines(slurp(out));
    // The first line after disabling is either a new search or a failure.
    EXPECT_TRUE(gone[before].second == "state searching" || gone[before].second.rfind("state failed", 0) == 0)
        << slurp(out);
    // Marks the end of the offline phase, so the reconnect is looked for only after it.
    size_t offline = gone.size();
    RemoteIdentity::setEnabled(true);
    EXPECT_TRUE(
        eventually([&] { return printedAfter(offline, "state connected"); }, std::chrono::seconds(20)))
        << slurp(out);
}
