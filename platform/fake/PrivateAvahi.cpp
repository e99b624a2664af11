/*
 * Starts a private dbus-daemon and avahi-daemon as children of the test process and stops them
 * again. The constructor checks for root, both programs and the temporary folder, then runs
 * startBus, startAvahi and waitForAvahi in that order, each only when the one before succeeded;
 * the bus must take connections before the Avahi daemon is spawned. Every child goes through
 * spawn, which gets a failed preparation step or exec back over a close-on-exec pipe. The Avahi
 * daemon gets fresh network and mount namespaces; a neighbour daemon later joins that network
 * through /proc/<pid>/ns/net but keeps mounts of its own.
 */
#include "platform/fake/PrivateAvahi.hpp"

#include "platform/fake/CStrings.hpp"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <net/if.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The process's environment, which environmentWith copies for the children.
extern char** environ;

namespace welmo::platform::fake {

namespace {

const char* const kBusDaemon = "/usr/bin/dbus-daemon";
const char* const kAvahiDaemon = "/usr/sbin/avahi-daemon";

// The stage a child reached before it failed, with its error number.
struct ChildFailure {
    // One of Stage, or 0 when every step passed; the parent reads the whole struct from the pipe.
    int stage = 0;
    // errno as the child saw it right after the failing step.
    int error = 0;
};
// Stages start at 1 so that 0 can mean success, the value isolate and joinNetwork return when all
// went well.
enum Stage { kUnshare = 1, kMount, kLoopback, kExec };

// Copies this process's environment without any entry of the same name and appends `entry`, so the
// child sees one value. For "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/tmp/x" the key is
// "DBUS_SYSTEM_BUS_ADDRESS=", the '=' included, so a variable whose name only begins with it is
// kept. An entry without '=' gives an empty key, which matches and drops every inherited variable.
std::vector<std::string> environmentWith(const std::string& entry) {
    std::vector<std::string> env;
    auto key = entry.substr(0, entry.find('=') + 1);
    for (char** e = environ; *e; ++e) {
        if (!std::string_view(*e).starts_with(key)) {
            env.emplace_back(*e);
        }
    }
    env.push_back(entry);
    return env;
}

// Asks the child to end with SIGTERM and polls in 10 ms steps for it to be reaped. A pid of -1
// (never started or already stopped) does nothing, and the pid is set to -1 afterwards, so a
// second call does nothing.
void stopChild(pid_t& pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        // A daemon that does not go within two seconds is killed.
        for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The loop may have ended on its count rather than on a reaped child; a child already
        // reaped in the loop makes this waitpid return -1, not 0, so SIGKILL and the blocking
        // wait, retried on EINTR, come only for one still running.
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid = -1;
    }
}

// Forks a child that runs `prepare` (only system calls) and then the program, its output going
// to `logFile`. Gives the pid, or the failure the child reported.
template <class Prepare>
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const std::string& logFile, Prepare prepare, ChildFailure& failure) {
    // Built before the fork, so the child allocates nothing between fork and execve.
    auto argv = cStrings(arguments);
    auto envp = cStrings(environment);
    // The log is truncated on each start. O_CLOEXEC keeps it out of other programs, while the
    // copies dup2 makes on stdout and stderr in the child lack that flag and survive the exec.
    int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int report[2];
    // Failing to open the log or make the pipe is reported as kExec with that errno, since no
    // child ran.
    if (log < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        failure = {kExec, errno};
        if (log >= 0) {
            ::close(log);
        }
        return -1;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ChildFailure f;
        // A test that crashes takes its daemons with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // prepare returns 0 or a Stage; output is redirected only after it passes.
        f.stage = prepare();
        if (f.stage == 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            // Reached only when execve failed.
            f.stage = kExec;
        }
        f.error = errno;
        (void)!::write(report[1], &f, sizeof f);
        ::_exit(127);
    }
    ::close(log);
    ::close(report[1]);
    // Both pipe ends are close-on-exec: once the parent has closed its write end, the read blocks
    // until the child either writes its failure or execs, which closes the last write end and
    // makes the read return 0.
    ChildFailure reported;
    ssize_t n;
    do {
        n = ::read(report[0], &reported, sizeof reported);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // A failed fork is caught after the descriptors are closed; the read returned 0 at once, as no
    // child held the write end.
    if (pid < 0) {
        failure = {kExec, errno};
        return -1;
    }
    // Any bytes mean the child failed before exec and has called _exit, so it is reaped here and
    // leaves no zombie.
    if (n > 0) {
        failure = reported;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return pid;
}

// An avahi-daemon on loopback and IPv4 only that publishes nothing of its own accord, with `server`
// and `publish` settings added; its configuration and output are <name>.conf and <name>.log.
pid_t startDaemon(const TempDir& dir, const std::string& name, const std::string& server,
                  const std::string& publish, const std::string& bus, const std::function<int()>& prepare,
                  ChildFailure& failure) {
    // The file is written and closed at the end of this statement, before the daemon that reads it
    // is spawned. `server` lines land in [server] and `publish` lines in [publish], so each must
    // end in a newline, as the callers' strings do.
    std::ofstream(dir / (name + ".conf"))
        << "[server]\nhost-name=welmo-" << name << "\nuse-ipv4=yes\nuse-ipv6=no\ndisallow-other-stacks=no\n"
        << server << "[wide-area]\nenable-wide-area=no\n"
        << "[publish]\npublish-hinfo=no\npublish-workstation=no\n"
        << publish;
    // The configuration path follows -f; the environment points the daemon at the private bus in
    // place of any address this process had.
    return spawn({kAvahiDaemon, "--no-drop-root", "--no-chroot", "--no-rlimits", "--no-proc-title", "-f",
                  dir / (name + ".conf")},
                 environmentWith("DBUS_SYSTEM_BUS_ADDRESS=" + bus), dir / (name + ".log"), prepare, failure);
}

// In the child: its own network (loopback only, brought up) and its own /run.
int isolate(const char* runFolder) {
    // A new mount namespace lets /run be replaced for this child alone; a new network namespace
    // holds only a loopback interface, which starts down.
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        return kUnshare;
    }
    // Propagation is made private first, so the bind over /run is not passed back to the parent's
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(runFolder, "/run", nullptr, MS_BIND, nullptr) != 0) {
        return kMount;
    }
    // Bringing lo up takes a read of its flags and a write with IFF_UP added; any socket in the
    // new namespace serves for both ioctls.
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq request = {};
    // IFNAMSIZ - 1 leaves the last byte of the zeroed request as the terminator.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &request) != 0) {
        return kLoopback;
    }
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    if (::ioctl(s, SIOCSIFFLAGS, &request) != 0) {
        return kLoopback;
    }
    ::close(s);
    return 0;
}

// The bus's socket, the same for every daemon of this process.
std::string busPath() {
    // An empty TMPDIR counts as unset. The pid keeps test processes apart: pid 4242 with no TMPDIR
    // gives /tmp/welmo-avahi-bus-4242.
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/welmo-avahi-bus-" + std::to_string(::getpid());
}

// In the child: the network of the first daemon, its own /run and its own static services.
int joinNetwork(int network, const char* runFolder, const char* servicesFolder) {
    // setns into the first daemon's network comes before the new mount namespace; `network` is a
    // descriptor the parent opened and the child inherited across fork. Loopback is left alone,
    // since the first daemon's child already brought it up in that namespace.
    if (::setns(network, CLONE_NEWNET) != 0 || ::unshare(CLONE_NEWNS) != 0) {
        return kUnshare;
    }
    // The folder bound over /etc/avahi/services holds only the service file startNeighbour wrote,
    // so that is all the neighbour publishes.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(runFolder, "/run", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(servicesFolder, "/etc/avahi/services", nullptr, MS_BIND, nullptr) != 0) {
        return kMount;
    }
    return 0;
}

// Whether the bus takes a connection on its socket yet.
bool busAccepts() {
    const std::string path = busPath();
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // A path too long for sun_path with its terminator counts as not accepting.
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    // Connecting and closing at once is enough: the connect succeeds only while the bus listens,
    // and no D-Bus handshake is made.
    const bool taken = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return taken;
}

} // namespace

// Depends only on the pid and TMPDIR, so it is known before any daemon runs and is the same for
// every PrivateAvahi of this process.
std::string PrivateAvahi::processBusAddress() {
    return "unix:path=" + busPath();
}

// The checks that set skipReason_ come first and leave busAddress_ empty, so the destructor then
// neither unlinks nor touches the environment.
PrivateAvahi::PrivateAvahi() {
    if (::geteuid() != 0) {
        skipReason_ = "the Avahi daemon needs root to run in namespaces of its own";
        return;
    }
    for (const char* program : {kBusDaemon, kAvahiDaemon}) {
        if (::access(program, X_OK) != 0) {
            skipReason_ = std::string(program) + " is not installed (scripts/install-deps installs it)";
            return;
        }
    }
    if (dir_.path().starts_with("/run/")) {
        skipReason_ = "the temporary folder lies under /run, which the Avahi daemon gets a private copy of";
        return;
    }
    // Saved before anything changes it, so the destructor can restore or unset it.
    if (const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        previousAddress_ = previous;
    }
    busAddress_ = processBusAddress();
    ::unlink(busPath().c_str()); // left by a daemon that was killed
    // The variable is set only after both daemons started and before waitForAvahi, whose client in
    // this process must reach the private bus. The result is not checked here: a failure stays in
    // error_, which running() reads.
    if (startBus() && startAvahi()) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress_.c_str(), 1);
        waitForAvahi();
    }
}

// The Avahi daemons stop before the bus they are connected to.
PrivateAvahi::~PrivateAvahi() {
    stopAvahi();
    stopChild(bus_);
    // An empty busAddress_ means the constructor stopped at a skip check and nothing was created
    // or changed.
    if (!busAddress_.empty()) {
        ::unlink(busPath().c_str());
        if (previousAddress_) {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    }
}

bool PrivateAvahi::startBus() {
    // The Avahi daemon owns its name on this bus; everyone may call it.
    std::ofstream(dir_ / "bus.conf") << "<busconfig><type>system</type><listen>" << busAddress_
                                     << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                        "<allow user=\"*\"/><allow own=\"*\"/>"
                                        "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                                        "</policy></busconfig>\n";
    ChildFailure failure;
    // No preparation: the bus runs in this process's namespaces, and the isolated Avahi daemon
    // still reaches it through the socket file, which lies outside the /run it gets a copy of.
    bus_ = spawn(
        {kBusDaemon, "--nofork", "--nopidfile", "--config-file=" + dir_ / "bus.conf"},
        environmentWith("DBUS_SYSTEM_BUS_ADDRESS=" + busAddress_), dir_ / "bus.log", [] { return 0; },
        failure);
    if (bus_ < 0) {
        // failure.error is errno from opening the log, making the pipe, fork or the failed execve.
        error_ = std::string("dbus-daemon did not start: ") + std::strerror(failure.error);
        return false;
    }
    // The socket's file shows at bind, before the bus listens: a daemon that connects in between
    // is refused. Ready is when a connection is taken.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!busAccepts()) {
        if (std::chrono::steady_clock::now() > deadline) {
            error_ = "dbus-daemon did not take connections on its socket";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool PrivateAvahi::startAvahi() {
    std::filesystem::create_directory(dir_ / "run");
    std::string run = dir_ / "run";
    ChildFailure failure;
    // run is captured by reference; the lambda runs in the forked child, in its copy of this
    // frame, before startDaemon returns.
    avahi_ = startDaemon(
        dir_, "avahi", "enable-dbus=yes\n", "", busAddress_, [&run] { return isolate(run.c_str()); },
        failure);
    if (avahi_ >= 0) {
        return true;
    }
    std::string cause = std::strerror(failure.error);
    // Namespace and mount failures mean this machine cannot host the daemon, so the test skips; a
    // loopback or exec failure is an error of a setup that could have worked.
    if (failure.stage == kUnshare || failure.stage == kMount) {
        skipReason_ = "namespaces for the Avahi daemon are not allowed here: " + cause;
    } else {
        error_ = (failure.stage == kLoopback ? "the loopback interface did not come up: "
                                             : "avahi-daemon did not start: ") +
                 cause;
    }
    return false;
}

// Each try builds a fresh poll and client and frees both, so nothing carries over between tries;
// the client is only asked for its state and never run, and its callback does nothing.
bool PrivateAvahi::waitForAvahi() {
    // Ready once a client sees the daemon running (its host name settled).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        // A daemon that already exited is reaped here, and avahi_ is set to -1 so stopChild does
        // not signal that pid again.
        if (::waitpid(avahi_, &status, WNOHANG) == avahi_) {
            avahi_ = -1;
            error_ = "avahi-daemon ended at start: " + log();
            return false;
        }
        AvahiSimplePoll* poll = avahi_simple_poll_new();
        int error = 0;
        AvahiClient* client = avahi_client_new(
            avahi_simple_poll_get(poll), AvahiClientFlags(0), [](AvahiClient*, AvahiClientState, void*) {},
            nullptr, &error);
        // A null client or any state other than running counts as not ready, and the loop tries
        // again after 50 ms.
        bool ready = client && avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING;
        if (client) {
            avahi_client_free(client);
        }
        avahi_simple_poll_free(poll);
        if (ready) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "avahi-daemon did not answer within 10 s: " + log();
    return false;
}

// The neighbour goes first; it lives in the first daemon's network namespace.
void PrivateAvahi::stopAvahi() {
    stopChild(neighbour_);
    stopChild(avahi_);
}

bool PrivateAvahi::startNeighbour(const std::string& serviceFile) {
    // Needs a running first daemon, whose network it joins, and allows one neighbour at a time.
    if (avahi_ < 0 || neighbour_ >= 0) {
        return false;
    }
    std::filesystem::create_directory(dir_ / "neighbour-run");
    std::filesystem::create_directory(dir_ / "neighbour-services");
    std::ofstream(dir_ / "neighbour-services/neighbour.service") << serviceFile;
    // The namespace is opened in the parent and handed to the child by descriptor; O_CLOEXEC
    // closes it at the child's exec, and the parent closes its copy once startDaemon returns.
    int network = ::open(("/proc/" + std::to_string(avahi_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (network < 0) {
        return false;
    }
    // Built before the fork, so the child only passes their c_str to mount.
    std::string run = dir_ / "neighbour-run";
    std::string services = dir_ / "neighbour-services";
    ChildFailure failure;
    // Its own address records would clash with the first daemon's on the one loopback address.
    neighbour_ = startDaemon(
        dir_, "neighbour", "enable-dbus=no\n", "publish-addresses=no\n", busAddress_,
        [&] { return joinNetwork(network, run.c_str(), services.c_str()); }, failure);
    ::close(network);
    return neighbour_ >= 0;
}

std::string PrivateAvahi::log() const {
    // A missing log gives an empty string.
    std::ifstream in(dir_ / "avahi.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace welmo::platform::fake
