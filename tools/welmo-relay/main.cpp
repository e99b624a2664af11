// tovwelmo-relay: the relay between paired devices and a Mac's gateway, and the door for its pushes.
#include "tools/welmo-relay/RelayServer.hpp"

#include <boost/asio/signal_set.hpp>
#include <cstring>
#include <iostream>
#include <string>

namespace {

constexpr const char* helpText =
    R"(usage: tovwelmo-relay --listen ADDR:PORT [--tls-cert FILE --tls-key FILE]
                      [--push-log FILE | --push-forward URL]

Joins devices that connect to a Mac through /api/welmo-relay/v1/<mac-id>/connect with the stream
the Mac opens for them, and takes the Mac's sealed pushes at /api/welmo-relay/v1/<mac-id>/push.
Messages pass whole and unchanged, up to 1,048,576 bytes; the relay never decrypts them.

  --listen ADDR:PORT   where to accept connections ("[::1]:8443" for IPv6)
  --tls-cert FILE      PEM certificate chain; with --tls-key the relay speaks wss and https.
  --tls-key FILE       PEM private key. Without both, plain ws: use that on loopback only.
  --push-log FILE      append each taken push as one JSON line (the default: pushes.jsonl)
  --push-forward URL   POST each taken push on to URL and answer with its status

A Mac's token is bound by the Mac's first listen and held in memory by this one process. Several
relays share tokens only by sending every address of one Mac id to the same process (route on the
id at the front proxy); a process that restarts learns each token again from the Mac's next listen.
)";

int usage(const std::string& what) {
    std::cerr << "error: " << what << "\n"
              << "try: tovwelmo-relay --help\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    welmo::relay::RelayOptions options;
    std::optional<std::string> listen, pushLog, pushForward;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << helpText;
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
        } else if (arg == "--push-log") {
            slot = &pushLog;
        } else if (arg == "--push-forward") {
            slot = &pushForward;
        } else {
            return usage("unknown option " + arg);
        }
        *slot = value();
        if (!*slot) {
            return usage(arg + " needs a value");
        }
    }
    if (!listen) {
        return usage("--listen ADDR:PORT is required");
    }
    if (pushLog && pushForward) {
        return usage("--push-log and --push-forward exclude each other");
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
    options.port = uint16_t(std::stoul(portText));
    options.sink = pushForward ? welmo::relay::pushForward(*pushForward)
                               : welmo::relay::pushLog(pushLog.value_or("pushes.jsonl"));
    boost::asio::io_context io;
    try {
        welmo::relay::RelayServer server(io, options);
        boost::asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([&](const boost::system::error_code&, int) {
            server.stop();
            io.stop();
        });
        // Tests and scripts read the port, which may have been chosen by the system.
        std::cout << "listening on " << address << ":" << server.port() << std::endl;
        io.run();
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
