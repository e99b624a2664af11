// tovwelmo-relay: the relay between paired devices and a computer's gateway, and the door for its pushes.
#include "platform/Files.hpp"
#include "tools/welmo-relay/RelayServer.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <malloc.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr const char* helpText =
    R"(usage: tovwelmo-relay --listen ADDR:PORT [--tls-cert FILE --tls-key FILE] [--state FILE]
                      [--push-log FILE | --push-forward URL [--push-ca FILE]]
       tovwelmo-relay --version

Joins devices that connect to a computer through /api/welmo-relay/v1/<computer-id>/connect with the
stream the computer opens for them, and takes the computer's sealed pushes at
/api/welmo-relay/v1/<computer-id>/push. Messages pass whole and unchanged, up to 1,048,576 bytes;
the relay never decrypts them.

  --listen ADDR:PORT   where to accept connections ("[::1]:8443" for IPv6)
  --tls-cert FILE      PEM certificate chain; with --tls-key the relay speaks wss and https.
  --tls-key FILE       PEM private key. Without both, plain ws: use that on loopback only (the
                       relay warns when it listens elsewhere without them).
  --state FILE         where the computer ids' token bindings are kept (the default:
                       relay-bindings.json in the state folder, changes since then in FILE.journal)
  --push-log FILE      append each taken push as one JSON line (the default: pushes.jsonl in the
                       state folder)
  --push-forward URL   POST each taken push on to URL and answer with its status
  --push-ca FILE       PEM authorities that URL's certificate must lead to, in place of the system's
  --version            print the version and exit

The state folder is $STATE_DIRECTORY when set (systemd's StateDirectory=), else
$XDG_STATE_HOME/tovik-welmo-relay, else ~/.local/state/tovik-welmo-relay; never the working folder.

A computer's token is bound by its first listen and kept, as a digest, in the state file, written
privately and whole; after a restart only that token opens the id again. An id whose computer has
not listened for 90 days is forgotten; one never used (no device reached the computer through it,
and the computer never listened again an hour or more after binding it) after a day without a
listen, and at once when the table is full and a new computer needs its place. Several relays
share tokens only by sending every address of one computer id to the same process (route on the
id at the front proxy).

Limits: 16 unfinished requests per client address (an IPv6 /64) and 1,024 in all, 5 seconds for
a request head; 10 new computer ids per address (40 per IPv6 /48), then one a minute, and 100,000
ids in all; tokens of letters, digits, "-" and "_", at most 128; 256 devices per computer, 32 of
them from one address; 2 MiB queued toward one side of a pair before the relay stops reading the
other side; 16 MiB held for one address and 256 MiB in all, 512 sockets per address. Pushes:
16 KiB each, 20 at once per computer id then one every 3 seconds, 60 at once per address then one
a second; the push log is moved aside to FILE.1 at 64 MiB.
)";

int usage(const std::string& what) {
    std::cerr << "error: " << what << "\n"
              << "try: tovwelmo-relay --help\n";
    return 2;
}

// Where the relay keeps its files when not told otherwise; nothing when no absolute folder is known.
std::optional<std::string> stateFolder() {
    if (const char* s = std::getenv("STATE_DIRECTORY"); s && *s == '/') {
        // systemd lists one folder per StateDirectory= entry, separated by colons: the first is ours.
        std::string all(s);
        return all.substr(0, all.find(':'));
    }
    if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/') {
        return std::string(x) + "/tovik-welmo-relay";
    }
    if (const char* h = std::getenv("HOME"); h && *h == '/') {
        return std::string(h) + "/.local/state/tovik-welmo-relay";
    }
    return std::nullopt;
}

// Every socket is a descriptor: take all the system allows this process.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Asks the kernel for a short time slice for the thread that forwards (Linux 6.12 and later; older
// kernels take the request and keep their own slice). Its work per message is a few microseconds and
// a pair waits on each wake-up, so it should run soon after it wakes rather than behind a task that
// was given the usual few milliseconds. Policy and niceness stay as they are.
void askShortSlice() {
    // The kernel's struct sched_attr (include/uapi/linux/sched/types.h), which glibc's headers lack.
    struct {
        uint32_t size;
        uint32_t sched_policy;
        uint64_t sched_flags;
        int32_t sched_nice;
        uint32_t sched_priority;
        uint64_t sched_runtime;
        uint64_t sched_deadline;
        uint64_t sched_period;
        uint32_t sched_util_min;
        uint32_t sched_util_max;
    } attr{};
    static_assert(sizeof attr == 56);
    if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) {
        return;
    }
    if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH) {
        return;
    }
    attr.size = sizeof attr;
    attr.sched_flags = 0;
    attr.sched_runtime = 100'000; // ns: the least the kernel grants
    ::syscall(SYS_sched_setattr, 0, &attr, 0);
}

} // namespace

int main(int argc, char** argv) {
    welmo::relay::RelayOptions options;
    std::optional<std::string> listen, pushLog, pushForward, pushCA, state;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << helpText;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "tovwelmo-relay " WELMO_VERSION " (" WELMO_BUILD ")\n";
            return 0;
        }
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        std::optional<std::string>* slot = nullptr;
        if (arg == "--listen") {
            slot = &listen;
        } else if (arg == "--tls-cert") {
            slot = &options.tlsCert;
        } else if (arg == "--tls-key") {
            slot = &options.tlsKey;
        } else if (arg == "--state") {
            slot = &state;
        } else if (arg == "--push-log") {
            slot = &pushLog;
        } else if (arg == "--push-forward") {
            slot = &pushForward;
        } else if (arg == "--push-ca") {
            slot = &pushCA;
        } else {
            return usage("unknown option " + arg);
        }
        *slot = value();
        if (!*slot || (*slot)->empty()) {
            return usage(arg + " needs a value");
        }
    }
    if (!listen) {
        return usage("--listen ADDR:PORT is required");
    }
    if (pushLog && pushForward) {
        return usage("--push-log and --push-forward exclude each other");
    }
    if (pushCA && !pushForward) {
        return usage("--push-ca goes with --push-forward");
    }
    size_t colon = listen->rfind(':');
    if (colon == std::string::npos || colon + 1 == listen->size()) {
        return usage("--listen wants ADDR:PORT");
    }
    std::string address = listen->substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    std::string portText = listen->substr(colon + 1);
    if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5 ||
        std::stoul(portText) > 65535) {
        return usage("not a port: " + portText);
    }
    options.address = address;
    boost::system::error_code badAddress;
    auto ip = boost::asio::ip::make_address(address, badAddress);
    if (!badAddress && !ip.is_loopback() && !options.tlsCert && !options.tlsKey) {
        // The computers' tokens ride in the request addresses: over plain ws anyone on the way reads them.
        std::cerr
            << "warning: listening on " << address
            << " without --tls-cert and --tls-key: plain ws beyond loopback sends the computers' tokens "
               "unencrypted; give both, or put a TLS proxy in front and listen on loopback\n";
    }
    options.port = uint16_t(std::stoul(portText));
    if (!state || (!pushLog && !pushForward)) {
        auto folder = stateFolder();
        if (!folder) {
            std::cerr << "error: no state folder: set STATE_DIRECTORY, XDG_STATE_HOME or HOME, or give "
                         "--state and --push-log\n";
            return 1;
        }
        if (!welmo::platform::createDirectories(*folder, 0700)) {
            std::cerr << "error: cannot make the state folder " << *folder << ": " << std::strerror(errno)
                      << "\n";
            return 1;
        }
        state = state.value_or(*folder + "/relay-bindings.json");
        if (!pushForward) {
            pushLog = pushLog.value_or(*folder + "/pushes.jsonl");
        }
    }
    options.stateFile = *state;
    options.sink =
        pushForward ? welmo::relay::pushForward(*pushForward, pushCA) : welmo::relay::pushLog(*pushLog);
    raiseDescriptorLimit();
    // Storage of 128 KiB and more is mapped on its own and goes back to the system when freed, rather
    // than the heap keeping the high mark of a burst (glibc would otherwise raise this bound as such
    // storage is freed).
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    boost::asio::io_context io;
    try {
        welmo::relay::RelayServer server(io, options);
        boost::asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([&](const boost::system::error_code&, int) {
            // The server saves its bindings on the loop first; the loop stops after that.
            server.stop();
            boost::asio::post(io, [&] { io.stop(); });
        });
        askShortSlice();
        // Tests and scripts read the port, which may have been chosen by the system.
        std::cout << "listening on " << address << ":" << server.port() << std::endl;
        io.run();
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
