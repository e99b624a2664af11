// What a new id costs the relay against the size of its table. Two relays on loopback, one on an
// empty table and one on a table of 100,000 ids (or the size given), take turns round by round: in
// each round 20 new computers bind an id one after another on each, while a bystander pair on the
// same relay sends a small message back and forth all the time. Prints the time of each bind, the
// bystander's worst round trip per round, and the ratio large/empty (min, median, max); and how long
// the relay on the large table took to start.
// Usage: bench_relay_binds [rounds] [ids]
#include "Figures.hpp"
#include "RawClient.hpp"
#include "bench/Result.hpp"
#include "tools/welmo-relay/Bindings.hpp"
#include "tools/welmo-relay/RelayServer.hpp"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <filesystem>
#include <thread>

using namespace welmo;
using namespace welmo::testing;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Side {
    std::string name;
    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::unique_ptr<relay::RelayServer> server;
    std::thread thread;
    std::unique_ptr<RawClient> listener, device, stream;
    std::vector<double> binds, worst;
    int next = 0;

    Side(std::string name, const std::string& file) : name(std::move(name)) {
        relay::RelayOptions options;
        options.stateFile = file;
        options.log = [](const std::string&) {};
        // Every round binds from addresses of its own; the table is as full as it is made.
        options.maxBindings = 1'000'000;
        server = std::make_unique<relay::RelayServer>(io, options);
        work.emplace(io.get_executor());
        thread = std::thread([this] { io.run(); });
        listener = std::make_unique<RawClient>();
        device = std::make_unique<RawClient>();
        stream = std::make_unique<RawClient>();
        uint16_t port = server->port();
        WelmoRelayURL::setBase(
            *Url::parse("ws://127.0.0.1:" + std::to_string(port) + "/api/welmo-relay/v1/"));
        if (listener->open(port, WelmoRelayURL::listen("bystander", "tok-bystander"), "127.0.0.2") != 101 ||
            device->open(port, WelmoRelayURL::connect("bystander"), "127.0.0.3") != 101) {
            std::fprintf(stderr, "error: the relay does not take the bystander pair\n");
            std::exit(1);
        }
        auto streamID = WelmoRelayURL::announcedStream(listener->read().value_or(""));
        if (!streamID || stream->open(port, WelmoRelayURL::stream("bystander", *streamID, "tok-bystander"),
                                      "127.0.0.2") != 101) {
            std::fprintf(stderr, "error: the bystander's stream does not open\n");
            std::exit(1);
        }
    }
    ~Side() {
        // The relay saves its bindings on its loop, then the loop ends though sockets stay open.
        server->stop();
        boost::asio::post(io, [this] { io.stop(); });
        thread.join();
        server.reset();
    }

    // 20 binds one after another while the bystander goes back and forth; the worst round trip.
    void round() {
        std::atomic<bool> binding{true};
        double worstTrip = 0;
        std::thread bystander([&] {
            while (binding) {
                auto t = Clock::now();
                if (!device->write("ping") || !stream->read() || !stream->write("pong") || !device->read()) {
                    std::fprintf(stderr, "error: the bystander pair broke\n");
                    std::exit(1);
                }
                worstTrip = std::max(worstTrip, msSince(t));
            }
        });
        uint16_t port = server->port();
        WelmoRelayURL::setBase(
            *Url::parse("ws://127.0.0.1:" + std::to_string(port) + "/api/welmo-relay/v1/"));
        for (int i = 0; i < 20; ++i, ++next) {
            RawClient mac;
            std::string id = "new-" + std::to_string(next);
            // Ten new ids per address at once.
            std::string from =
                "127.1." + std::to_string(next / 10 / 250) + "." + std::to_string(next / 10 % 250 + 1);
            auto t = Clock::now();
            if (mac.open(port, WelmoRelayURL::listen(id, "tok-" + id), from) != 101) {
                std::fprintf(stderr, "error: a new id was refused\n");
                std::exit(1);
            }
            binds.push_back(msSince(t));
        }
        binding = false;
        bystander.join();
        worst.push_back(worstTrip);
    }
};

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    size_t ids = argc > 2 ? size_t(std::atoll(argv[2])) : 100'000;
    auto dir = std::filesystem::temp_directory_path() / ("bench-relay-binds-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string emptyFile = (dir / "empty.json").string();
    std::string largeFile = (dir / "large.json").string();
    {
        relay::Bindings table(largeFile);
        table.setCapacity(ids);
        auto now = std::chrono::system_clock::now();
        for (size_t i = 0; i < ids; ++i) {
            table.bind("known-" + std::to_string(i), "tok-" + std::to_string(i), now,
                       "10." + std::to_string(i / 10 / 65536 % 256) + "." +
                           std::to_string(i / 10 / 256 % 256) + "." + std::to_string(i / 10 % 256));
        }
        if (relay::Bindings::write(largeFile, *table.snapshot())) {
            std::fprintf(stderr, "error: cannot write the table\n");
            return 1;
        }
    }
    std::printf("relay binds: %d rounds of 20 new ids, on an empty table and on one of %zu ids\n", rounds,
                ids);
    Side empty("empty table", emptyFile);
    auto starting = Clock::now();
    Side large(std::to_string(ids) + " ids", largeFile);
    // The table read once, the journal's thread given the loop's copy, the bystander pair joined.
    std::printf("start-up on %zu ids, to the bystander's stream: %.0f ms\n", ids, msSince(starting));
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        // The two take turns, each going first every other round.
        if (r % 2 == 0) {
            empty.round();
            large.round();
        } else {
            large.round();
            empty.round();
        }
        ratios.push_back(large.worst.back() / std::max(0.001, empty.worst.back()));
    }
    for (Side* s : {&empty, &large}) {
        benchload::printFigures("bind, " + s->name, s->binds, "ms");
        benchload::printFigures("bystander worst round trip, " + s->name, s->worst, "ms");
    }
    benchload::printFigures("worst round trip, large/empty", ratios, "x");
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        bench::result("bench_relay_binds", "a bystander's worst round trip, 20 new ids on " + large.name,
                      "an empty table", "round trip", ratios.front(), ratios[ratios.size() / 2],
                      ratios.back());
    }
    std::filesystem::remove_all(dir);
    return 0;
}
