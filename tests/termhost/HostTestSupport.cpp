/*
 * Test-side plumbing for the session host. TestClient runs a TermConnection on its own io_context
 * thread. Its callbacks queue every frame and append output bytes per session, all under one
 * mutex, and wake waiters through one condition variable. Every read method waits on that variable
 * with a deadline. HostFixture installs fake folders, and a fake pty unless real programs are
 * asked for, before building a TermHost on a socket in a temp directory. It removes them after the
 * host. Its helpers walk a client through hello/welcome and create/created/attached/snapshot, and
 * read or write the program side of a session's fake pty.
 */
#include "HostTestSupport.hpp"

#include "core/store/WelmoStore.hpp"
#include "platform/Folders.hpp"
#include "platform/PeerCredentials.hpp"
#include "platform/fake/FakeFolders.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace welmo::hosttest {

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The work guard keeps io_.run() from returning while there is no work yet, so the thread stays
// alive until the destructor resets the guard.
TestClient::TestClient(const std::string& socketPath) : guard_(boost::asio::make_work_guard(io_)) {
    thread_ = std::thread([this] { io_.run(); });
    // On failure connection_ stays null and no handlers are set; send and sendInput dereference
    // connection_ without checking, so they need a client whose connected() is true.
    connection_ = TermConnection::connect(socketPath, io_.get_executor());
    if (!connection_) {
        return;
    }
    // Runs on the io thread. Output is both queued as a frame and appended to output_, so
    // waitForOutput and output() still see bytes whose frame take has already dropped.
    connection_->onFrame = [this](TermFrame frame) {
        std::lock_guard lock(mutex_);
        if (frame.kind == TermFrame::Kind::output) {
            output_[frame.session] += text(frame.bytes);
        }
        frames_.push_back(std::move(frame));
        changed_.notify_all();
    };
    connection_->onClose = [this] {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    };
    // Started only after both handlers are set.
    connection_->start();
}

// The guard must be released and the context stopped before join; while the guard is held, run()
// never returns and join would block.
TestClient::~TestClient() {
    close();
    guard_.reset();
    io_.stop();
    thread_.join();
}

void TestClient::send(TermMessage message) {
    connection_->send(TermFrame::control(std::move(message)));
}

void TestClient::sendInput(const std::string& session, std::string_view bytes) {
    connection_->send(TermFrame::input(session, Bytes(bytes.begin(), bytes.end())));
}

void TestClient::close() {
    if (connection_) {
        connection_->close();
    }
}

// Frames that fail `wanted` are popped and discarded for good; only their output text survives, in
// output_. The deadline is fixed once, so unrelated wakeups never extend the total wait.
std::optional<TermFrame> TestClient::take(const std::function<bool(const TermFrame&)>& wanted,
                                          std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    auto until = Steady::now() + timeout;
    for (;;) {
        while (!frames_.empty()) {
            TermFrame f = std::move(frames_.front());
            frames_.pop_front();
            if (wanted(f)) {
                return f;
            }
        }
        // Frames that arrived as the wait timed out are still examined on the next pass; nullopt
        // comes only when the deadline passed and the queue is empty.
        if (changed_.wait_until(lock, until) == std::cv_status::timeout && frames_.empty()) {
            return std::nullopt;
        }
    }
}

std::optional<TermFrame> TestClient::next(std::chrono::milliseconds timeout) {
    return take([](const TermFrame&) { return true; }, timeout);
}

std::optional<TermMessage> TestClient::expect(const std::string& op, std::chrono::milliseconds timeout) {
    auto f =
        take([&](const TermFrame& f) { return f.kind == TermFrame::Kind::control && f.message.op == op; },
             timeout);
    if (!f) {
        return std::nullopt;
    }
    return f->message;
}

// Searches the accumulated text, so a needle split across several output frames is still found;
// operator[] creates an empty entry for a session not yet seen.
bool TestClient::waitForOutput(const std::string& session, const std::string& needle,
                               std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return output_[session].find(needle) != std::string::npos; });
}

std::string TestClient::output(const std::string& session) {
    std::lock_guard lock(mutex_);
    return output_[session];
}

size_t TestClient::outputSize(const std::string& session) {
    std::lock_guard lock(mutex_);
    return output_[session].size();
}

// A frame already queued on entry makes this false at once; a close alone does not count as a
// frame.
bool TestClient::nothingWithin(std::chrono::milliseconds quiet) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, quiet, [&] { return !frames_.empty(); });
}

bool TestClient::waitClosed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return closed_; });
}

// The store directory and the folder override are set before the TermHost exists; the shell is
// assigned after construction.
HostFixture::HostFixture(bool fakePrograms) {
    WelmoStore::setDirectory(dir / "home/.local/share/TovikWelmo");
    foldersInstalled.emplace(platform::foldersSlot(),
                             std::make_shared<platform::fake::FakeFolders>(dir.path()));
    ::mkdir((dir / "home").c_str(), 0700);
    if (fakePrograms) {
        pty = std::make_shared<platform::fake::FakePty>();
        ptyInstalled.emplace(platform::ptySlot(), pty);
    }
    host = std::make_unique<TermHost>(socketPath());
    host->shell = "/bin/zsh";
}

// The host goes first, so it stops before the overrides it may use are removed.
HostFixture::~HostFixture() {
    host.reset();
    ptyInstalled.reset();
    foldersInstalled.reset();
}

std::string HostFixture::socketPath() const {
    return dir / "home/.local/share/TovikWelmo/term.sock";
}

std::string HostFixture::home() const {
    return dir / "home";
}

// The result of expect is ignored, so a client that never got "welcome" is still returned; an
// unconnected one is returned too, for the test to check connected().
std::unique_ptr<TestClient> HostFixture::client(const std::string& name) {
    auto c = std::make_unique<TestClient>(socketPath());
    if (c->connected()) {
        TermMessage hello{"hello"};
        hello.client = name;
        c->send(hello);
        c->expect("welcome");
    }
    return c;
}

// Returns "" when "created" never comes, carries no session, or the first frame after "attached"
// is not output; the "attached" result itself is not checked.
std::string HostFixture::create(TestClient& c, TermMessage request) {
    c.send(std::move(request));
    auto created = c.expect("created");
    if (!created || !created->session) {
        return "";
    }
    c.expect("attached");
    auto snapshot = c.next();
    return snapshot && snapshot->kind == TermFrame::Kind::output ? *created->session : "";
}

// Loops over partial sends; MSG_NOSIGNAL turns a closed peer into an error return instead of
// SIGPIPE, and any error or zero ends the write quietly. Needs the fake pty, since pty is null
// with real programs.
void HostFixture::programWrites(pid_t pid, std::string_view bytes) {
    int fd = pty->programSide(pid);
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(size_t(n));
    }
}

// Polls in 50 ms slices so the deadline is rechecked; a read can overshoot atLeast, and end of
// file or an error returns what was gathered so far.
std::string HostFixture::programReads(pid_t pid, size_t atLeast, std::chrono::milliseconds timeout) {
    int fd = pty->programSide(pid);
    std::string got;
    auto until = Steady::now() + timeout;
    while (got.size() < atLeast && Steady::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) == 1) {
            char buf[4096];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            got.append(buf, size_t(n));
        }
    }
    return got;
}

// The lookup runs on the host's queue rather than the test thread; an unknown session gives -1.
pid_t HostFixture::pidOf(const std::string& session) {
    return host->onQueue([&] {
        auto* s = host->session(session);
        return s ? s->process->pid() : pid_t(-1);
    });
}

// Checks every 10 ms, plus once more after the deadline, so a condition that became true during
// the last sleep still counts.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto until = Steady::now() + timeout;
    while (Steady::now() < until) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

} // namespace welmo::hosttest
