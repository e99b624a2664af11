#pragma once
// A client of the session host for tests, and a host on a private store with stand-ins.

#include "RemoteCore/TermFrame.hpp"
#include "platform/Files.hpp"
#include "platform/Folders.hpp"
#include "platform/fake/FakePty.hpp"
#include "platform/fake/TempDir.hpp"
#include "term/client/TermConnection.hpp"
#include "term/host/TermHost.hpp"
#include "tests/common/ScopedEnvironment.hpp"

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace welmo::hosttest {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// How long a wait for something that must happen may take: generous, since tests share a loaded
// machine. A wait for something that must not happen names its own, short time.
constexpr std::chrono::milliseconds kPatience = 30s;

std::string text(const Bytes& bytes);

// Connects through TermConnection on a queue of its own and keeps every frame it receives.
class TestClient {
  public:
    explicit TestClient(const std::string& socketPath);
    ~TestClient();

    bool connected() const { return connection_ != nullptr; }
    void send(TermMessage message);
    void sendInput(const std::string& session, std::string_view bytes);
    void close();

    // Frames are taken in order; output skipped on the way is kept per session.
    std::optional<TermFrame> next(std::chrono::milliseconds timeout = kPatience);
    // The next control message with this op, or nothing within the timeout.
    std::optional<TermMessage> expect(const std::string& op, std::chrono::milliseconds timeout = kPatience);
    // Waits until the session's output holds `needle`.
    bool waitForOutput(const std::string& session, const std::string& needle,
                       std::chrono::milliseconds timeout = kPatience);
    std::string output(const std::string& session);
    // Without a copy: a copy of much output, made again and again, holds the reading thread back.
    size_t outputSize(const std::string& session);
    // No frame arrives within `quiet`.
    bool nothingWithin(std::chrono::milliseconds quiet);
    bool waitClosed(std::chrono::milliseconds timeout = kPatience);

  private:
    std::optional<TermFrame> take(const std::function<bool(const TermFrame&)>& wanted,
                                  std::chrono::milliseconds timeout);

    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
    std::thread thread_;
    std::shared_ptr<TermConnection> connection_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TermFrame> frames_;
    std::map<std::string, std::string> output_;
    bool closed_ = false;
};

// A host on a private store folder, with programs that never run (FakePty) unless told otherwise.
class HostFixture {
  public:
    explicit HostFixture(bool fakePrograms = true);
    ~HostFixture();

    // What the tests set for the host and its shells (HOME, LANG, ZDOTDIR, …) goes with them.
    test_common::ScopedEnvironment environment;
    platform::fake::TempDir dir;
    std::shared_ptr<platform::fake::FakePty> pty; // null with real programs
    std::unique_ptr<TermHost> host;
    std::optional<platform::ScopedOverride<const platform::Folders>> foldersInstalled;
    std::optional<platform::ScopedOverride<const platform::Pty>> ptyInstalled;

    std::string socketPath() const;
    std::string home() const;
    // A started client that has said hello.
    std::unique_ptr<TestClient> client(const std::string& name = "test");
    // Creates a session and takes "created", "attached" and the snapshot; returns its id.
    std::string create(TestClient& c, TermMessage request = TermMessage{"create"});
    // Writes as the fake program of the session's process would.
    void programWrites(pid_t pid, std::string_view bytes);
    std::string programReads(pid_t pid, size_t atLeast, std::chrono::milliseconds timeout = kPatience);
    pid_t pidOf(const std::string& session);
};

// Polls until `condition` holds or the timeout passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kPatience);

} // namespace welmo::hosttest
