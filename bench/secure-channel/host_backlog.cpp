// The session host's memory while a paired device stops reading: the real `tovwelmo term-host`
// with remote access on, a device on loopback TCP that pairs, runs `yes` in a session and then
// reads nothing for a while before it goes. Prints the host's resident memory before, its peak
// while the device does not read, and after the device has gone, with the bounds it should keep
// (growth below 64 MiB, back within 20 % of the start). Never fails.
// Usage: bench_host_backlog [seconds not reading]
#include "RemoteCore/RemoteHello.hpp"
#include "RemoteCore/SecureChannel.hpp"
#include "RemoteCore/TCPPipe.hpp"
#include "bench/Result.hpp"
#include "term/gateway/RemoteIdentity.hpp"

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace welmo;
namespace asio = boost::asio;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Reads the whole file into a string. A file that cannot be opened gives an empty string, which
// the log polling below treats as the host not listening yet.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Resident memory of a process in MiB, from its status file.
double residentMiB(pid_t pid) {
    std::smatch m;
    std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
    // The status file gives VmRSS in kB, so "VmRSS:   204800 kB" becomes 200.0 MiB. A missing
    // field or a process that has gone gives 0.
    if (!std::regex_search(status, m, std::regex("VmRSS:\\s+([0-9]+) kB"))) {
        return 0;
    }
    return std::stod(m[1]) / 1024;
}

// Polls every 50 ms and checks the condition before each sleep, so a condition that already holds
// returns true at once. It returns false only when the deadline has passed and the condition still
// fails.
template <class Condition> bool waitFor(Condition condition, std::chrono::seconds limit) {
    auto until = Steady::now() + limit;
    while (!condition()) {
        if (Steady::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A device's pipe whose reading the bench stops and starts, whatever the channel would do.
struct HeldPipe final : MessagePipe {
    // Kept public so the bench can call pauseReading on the TCP pipe directly, from the loop's
    // thread.
    std::shared_ptr<TCPPipe> inner;
    explicit HeldPipe(std::shared_ptr<TCPPipe> inner) : inner(std::move(inner)) {}
    // Passes the queue and all three callbacks to the inner pipe unchanged.
    void start(Queue q, Ready r, Message m, Closed c) override {
        inner->start(q, std::move(r), std::move(m), std::move(c));
    }
    void send(Bytes bytes) override { inner->send(std::move(bytes)); }
    void close() override { inner->close(); }
};

// What the device has seen.
struct Seen {
    // Guards every field below. onEvent writes them on the loop's thread, and the main thread
    // waits on `changed`.
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    bool closed = false;
    std::optional<std::string> session;
    // Running total of output-frame bytes, not a count of frames.
    size_t output = 0;
};

} // namespace

int main(int argc, char** argv) {
    // A non-numeric argument gives 0 from atoi and is rejected just below.
    int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (seconds <= 0) {
        std::fprintf(stderr, "error: the number of seconds must be at least 1\n");
        return 2;
    }
    // Must be a writable array because mkdtemp replaces the XXXXXX in place.
    char folder[] = "/tmp/welmo-host-backlog-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("error: mkdtemp");
        return 1;
    }
    std::string root = folder;
    // The directory sits under root/data, which the child later sets as its XDG_DATA_HOME, so the
    // host and this process use one identity folder.
    RemoteIdentity::setDirectoryOverride(root + "/data/TovikWelmo/remote");
    RemoteIdentity::setEnabled(true);
    auto pairing = RemoteIdentity::newPairing();
    std::string log = root + "/host.log";

    pid_t host = ::fork();
    // The child sends stdout and stderr to the log and reads stdin from /dev/null before exec. It
    // calls _exit(127) if exec fails, so it never runs the parent's cleanup.
    if (host == 0) {
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        for (std::string name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            // HOME gets root/home and each XDG variable gets root/<its name>. XDG_DATA_HOME is
            // then pointed at root/data.
            std::string sub = name == "HOME" ? "/home" : "/" + name;
            ::mkdir((root + sub).c_str(), 0700);
            ::setenv(name.c_str(), (root + sub).c_str(), 1);
        }
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ::unsetenv("TOVIK_WELMO_RELAY");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root + "/no-bus").c_str(), 1);
        ::execl(TOVWELMO, TOVWELMO, "term-host", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Terminates and reaps the host, then deletes the temporary tree, and returns the code so
    // callers can write `return end(n)`.
    auto end = [&](int code) {
        ::kill(host, SIGTERM);
        ::waitpid(host, nullptr, 0);
        std::system(("rm -rf '" + root + "'").c_str());
        return code;
    };
    // m points into text, so text lives out here to stay valid until the port is read from m[1].
    std::smatch m;
    std::string text;
    if (!waitFor(
            [&] {
                text = slurp(log);
                return std::regex_search(text, m, std::regex("listening on TCP port ([0-9]+)"));
            },
            30s)) {
        std::fprintf(stderr, "error: the host did not listen:\n%s", text.c_str());
        return end(1);
    }
    // For example, "listening on TCP port 51234" gives 51234.
    uint16_t port = uint16_t(std::stoi(m[1]));
    std::this_thread::sleep_for(1s);
    double idle = residentMiB(host);

    asio::io_context io;
    // The guard keeps io.run from returning while no work is queued, so the loop thread lives
    // until the guard is reset.
    auto guard = asio::make_work_guard(io);
    std::thread loop([&] { io.run(); });
    auto pipe = std::make_shared<HeldPipe>(
        TCPPipe::connecting(io.get_executor(), {asio::ip::make_address("127.0.0.1"), port}));
    // The device is the initiator, with a fresh key, and expects the host's identity public key.
    auto device = SecureChannel::make(pipe, NoiseIK::Role::initiator, X25519PrivateKey::generate(),
                                      RemoteIdentity::identityKey().publicKey(), io.get_executor());
    Seen seen;
    device->onEvent = [&](const SecureChannel::Event& e) {
        // Runs on the loop's thread. Each event is recorded under the lock, and every waiter is
        // woken.
        std::lock_guard lock(seen.mutex);
        if (e.kind == SecureChannel::Event::Kind::ready) {
            seen.ready = true;
        } else if (e.kind == SecureChannel::Event::Kind::closed) {
            seen.closed = true;
        } else if (e.frame.kind == TermFrame::Kind::control && e.frame.message.op == "created") {
            seen.session = e.frame.message.session;
        } else if (e.frame.kind == TermFrame::Kind::output) {
            seen.output += e.frame.bytes.size();
        }
        seen.changed.notify_all();
    };
    // The hello carries the pairing code made above, which is what the host admits the device by.
    device->start(RemoteHello::make("bench device", std::nullopt, pairing.code).encoded());
    {
        std::unique_lock lock(seen.mutex);
        // A timeout and a close both count as not admitted. The lock is released before the loop
        // thread is joined, because onEvent on that thread needs the mutex.
        if (!seen.changed.wait_for(lock, 30s, [&] { return seen.ready || seen.closed; }) || !seen.ready) {
            std::fprintf(stderr, "error: the device was not admitted\n%s", slurp(log).c_str());
            lock.unlock();
            guard.reset();
            io.stop();
            loop.join();
            return end(1);
        }
    }
    device->send(TermFrame::control(TermMessage{"create"}));
    {
        std::unique_lock lock(seen.mutex);
        // The wait's result is not checked. If no session arrives, no input is sent, and the
        // output wait below runs out its time.
        seen.changed.wait_for(lock, 30s, [&] { return seen.session.has_value() || seen.closed; });
    }
    if (seen.session) {
        // Types "yes" and a newline into the session, so it produces output without end.
        device->send(TermFrame::input(*seen.session, Bytes{'y', 'e', 's', '\n'}));
    }
    {
        std::unique_lock lock(seen.mutex);
        // Waits for more than 1 << 20 = 1,048,576 output bytes, or for a close, for at most 30 s.
        seen.changed.wait_for(lock, 30s, [&] { return seen.output > (1 << 20) || seen.closed; });
    }
    // The session's screen copy is full by now: what grows from here is what is queued.
    double start = residentMiB(host);
    // Posted because the pipe belongs to the loop's thread. The main thread does not wait for it
    // to run.
    asio::post(io, [&] { pipe->inner->pauseReading(true); });
    std::printf("host resident memory (MiB), device not reading for %d s while yes runs\n", seconds);
    std::printf("  idle  %8.1f  (before the device came)\n", idle);
    std::printf("  start %8.1f  (when it stopped reading)\n", start);
    double peak = start;
    auto until = Steady::now() + std::chrono::seconds(seconds);
    while (Steady::now() < until) {
        // Sampled every 200 ms, so a 20 s run takes about 100 readings.
        peak = std::max(peak, residentMiB(host));
        std::this_thread::sleep_for(200ms);
    }
    bool stillThere = !seen.closed;
    // The close runs on the loop. The 6 s sleep gives the host time to release the device's memory
    // before the after reading.
    asio::post(io, [&] { device->close(); });
    std::this_thread::sleep_for(6s);
    double after = residentMiB(host);
    // The loop thread is stopped and joined before main returns, since its handlers refer to
    // locals here.
    guard.reset();
    io.stop();
    loop.join();
    std::printf("  peak  %8.1f  growth %6.1f (bound 64)\n", peak, peak - start);
    // For example, start 50.0 and after 55.0 give 1.10, within the 1.20 bound.
    std::printf("  after %8.1f  ratio to start %.2f (bound 1.20)\n", after, after / start);
    const std::string what = "a paired device not reading for " + std::to_string(seconds) + " s";
    welmo::bench::result("bench_host_backlog", what, "resident memory growth, MiB", peak - start);
    // There is one sample, so the same ratio is given as minimum, median and maximum.
    welmo::bench::result("bench_host_backlog", what, "when it stopped reading",
                         "resident memory after it went", after / start, after / start, after / start);
    std::printf("  the device's link %s while it read nothing\n", stillThere ? "stayed" : "was dropped");
    // Returns 0 whatever the figures. end still kills the host and removes the folder.
    return end(0);
}
