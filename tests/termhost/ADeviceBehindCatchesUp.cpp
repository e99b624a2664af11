// A paired device on a slow link (a client that says hello as "remote") beside a window that reads
// every byte, on the real session host: the program writes more than the device takes, the device
// falls behind and catches up from the host's screen copy, and its screen, drawn by our engine,
// is the window's, right after it caught up and after the program wrote on.

#include "RealHost.hpp"
#include "RemoteCore/TermFrame.hpp"
#include "term/client/TermConnection.hpp"
#include "tests/term/GeneratedPrograms.hpp"
#include "tests/term/SnapshotStateCases.hpp"

#include <atomic>
#include <mutex>
#include <sys/socket.h>

using namespace welmo;
using namespace welmo::hosttest;
using snapshot_cases::sameState;
using snapshot_cases::stateOf;

namespace {

// A phone on a slow link: it reads 16 KiB every 50 ms and keeps the session's output.
class SlowDevice {
  public:
    SlowDevice(const std::string& socketPath, const std::string& session) : session_(session) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto address = makeUnixSocketAddress(socketPath);
        if (fd_ < 0 || !address ||
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
            return;
        }
        TermMessage hello{"hello"};
        hello.client = "remote";
        TermMessage attach{"attach"};
        attach.session = session;
        Bytes out = TermFrame::control(hello).encoded();
        Bytes second = TermFrame::control(attach).encoded();
        out.insert(out.end(), second.begin(), second.end());
        connected_ = ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) == ssize_t(out.size());
        thread_ = std::thread([this] { read(); });
    }
    ~SlowDevice() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool connected() const { return connected_; }
    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }
    bool waitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
        return eventually([&] { return output().find(needle) != std::string::npos; }, timeout);
    }

  private:
    void read() {
        TermFrameReader frames;
        while (!stop_) {
            // The link's pace, not a wait for something.
            std::this_thread::sleep_for(50ms);
            uint8_t buffer[16384];
            size_t taken = 0;
            while (taken < sizeof buffer) {
                ssize_t n = ::recv(fd_, buffer + taken, sizeof buffer - taken, MSG_DONTWAIT);
                if (n <= 0) {
                    break;
                }
                taken += size_t(n);
            }
            std::lock_guard lock(mutex_);
            for (const auto& frame : frames.feed(ByteView(buffer, taken))) {
                if (frame.kind == TermFrame::Kind::output && frame.session == session_) {
                    output_.append(frame.bytes.begin(), frame.bytes.end());
                }
            }
        }
    }

    std::string session_;
    int fd_ = -1;
    bool connected_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string output_;
};

std::string drawn(const std::string& bytes) {
    term::Terminal t(80, 24, 2000);
    t.feed(bytes);
    return stateOf(t);
}

struct Program {
    const char* name;
    std::string flood; // far more than the device takes while it runs
    std::string after; // written once the device caught up
};

struct CatchUp : RealHost {
    // Runs the program in a session of the real host, with a window that reads everything and a
    // slow device attached; the device must fall behind in the flood and then draw as the window.
    void run(const Program& p) {
        SCOPED_TRACE(p.name);
        std::ofstream(dir / "flood", std::ios::binary) << p.flood << "<flood-end>";
        std::ofstream(dir / "after", std::ios::binary) << p.after << "<after-end>";
        const std::string command = "stty -echo; printf 'ready\\n'; read go; cat " + (dir / "flood") +
                                    "; read go; cat " + (dir / "after") + "; read go";
        auto window = client();
        std::string id = createRunning(*window, command);
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(window->waitForOutput(id, "ready"));
        SlowDevice device(socket, id);
        ASSERT_TRUE(device.connected());
        ASSERT_TRUE(device.waitForOutput("ready", kPatience));

        window->sendInput(id, "\r");
        ASSERT_TRUE(window->waitForOutput(id, "<flood-end>", 4 * kPatience));
        ASSERT_TRUE(device.waitForOutput("<flood-end>", 4 * kPatience));
        // It did fall behind: it was sent the screen instead of much of the flood.
        std::string deviceOutput = device.output();
        ASSERT_LT(deviceOutput.size() + (size_t(1) << 20), window->outputSize(id));
        EXPECT_TRUE(sameState(drawn(deviceOutput), drawn(window->output(id)))) << "right after catching up";

        window->sendInput(id, "\r");
        ASSERT_TRUE(window->waitForOutput(id, "<after-end>", 4 * kPatience));
        ASSERT_TRUE(device.waitForOutput("<after-end>", 4 * kPatience));
        EXPECT_TRUE(sameState(drawn(device.output()), drawn(window->output(id)))) << "after what followed";
    }
};

TEST_F(CatchUp, AProgressLineUnderAScrollRegion) {
    SKIP_WITHOUT_A_LOGIN_SHELL();
    auto host = startHost();
    ASSERT_TRUE(waitForSocket()) << file("host.log");
    using namespace generated;
    run({"apt-like", aptStart(24) + aptLines(1, 100000, 100050, 24),
         aptLines(100001, 100050, 100050, 24) + aptEnd(24)});
}

TEST_F(CatchUp, AFullScreenProgramThatQuitWhileTheDeviceWasBehind) {
    SKIP_WITHOUT_A_LOGIN_SHELL();
    auto host = startHost();
    ASSERT_TRUE(waitForSocket()) << file("host.log");
    using namespace generated;
    run({"quit while behind", openAndQuit(1, 1, 24, 8000), "$ ls\r\nnotes1\r\n" + openAndQuit(2, 1, 24)});
}

TEST_F(CatchUp, AFullScreenProgramOpenedAndQuitAgainAndAgain) {
    SKIP_WITHOUT_A_LOGIN_SHELL();
    auto host = startHost();
    ASSERT_TRUE(waitForSocket()) << file("host.log");
    using namespace generated;
    run({"opened and quit 30 times", openAndQuit(1, 30, 24, 300), openAndQuit(31, 1, 24)});
}

} // namespace
